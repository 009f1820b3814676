// Runs that stream: standard input as a source, standard output as the
// archive or as the restored data, and files coded as pieces.
#pragma once

#include <string>

#include "app/cli/command_line.h"
#include "app/run/run_state.h"
#include "base/console_line.h"

// True when an e run needs the streaming path: a source "-", the archive "-"
// (-f-), or -s.
bool wantsStreamEncoding(const DriverSettings& settings);

// e over sources that are standard input or files cut into pieces: each
// source's entries go, in argument order, to the archive (-fNAME, or without
// -f one archive per source named after it) or to standard output (-f-, never
// a terminal). Pieces of one source are coded on several workers at once.
void runStreamEncoding(const DriverSettings& settings, RunState& run);

// d -c: the data of the chosen entries of every archive (standard input
// spooled first, as below) are written to standard output in archive order, pieces joined; no
// file is created and nothing is asked. Damage ends the run after what was
// written before it.
void runStandardOutputDecoding(const DriverSettings& settings, RunState& run);

// d, t and l of "-": standard input is copied to a temporary file, which
// takes the argument's place (and the run's `spooledArchive`); it is
// removed at the end of the run.
void spoolStandardInputArchive(DriverSettings& settings, RunState& run);
void removeSpooledArchive(RunState& run);

// Where console text goes for this command line, read before anything is
// printed: standard error when standard output carries the archive (e -f-)
// or restored data (d -c), nowhere for the filter (-z).
ConsoleOutput consoleOutputFor(int argc, char** argv);

// The filter: "nimbolt -z [switches]" compresses standard input to standard
// output, "nimbolt -z -d [switches]" restores it; the command line is
// rewritten into the e -f- or d -c form of it. Returns false when argv is not
// a filter command line.
bool rewriteFilterCommandLine(int argc, char** argv, std::vector<std::string>& rewritten);
