// The banner, the usage screen, the help and the version.
#pragma once

// The first line of every run.
extern const char* const kBanner;

// The usage screen: the credits line and the switch lines.
void printUsage();
// The usage screen, then a line per trick and the exit statuses (-h, --help).
void printHelp();
// The version (--version).
void printVersion();

// "-h", "--help" (also "-?", "/?"); "--version".
bool isHelpRequest(const char* argument);
bool isVersionRequest(const char* argument);
