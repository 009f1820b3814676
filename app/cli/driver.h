// The command-line driver: banner, switches, file list and the per-file loop.
#pragma once

// Runs the whole program; returns the process exit code.
int runDriver(int argc, char** argv);
