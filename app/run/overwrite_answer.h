// The overwrite question, and the run's standing answer to it (-y, -n, or A at the question).
#pragma once

#include <string>

enum class OverwriteAnswer { Ask, Yes, No };

// Set by the command line before any file is touched; the answer A to a
// question sets Yes for the rest of the run.
void setOverwriteAnswer(OverwriteAnswer answer);
OverwriteAnswer overwriteAnswer();

// Asks whether the existing file `name` may be replaced: Y, Enter or A
// (which answers yes for the rest of the run) give true, N false; Q or Esc
// print "User break!" and throw the user break; the end of input (a script
// that gave no answer) is the fatal error "NAME exists: use -y or -n".
bool askOverwrite(const std::string& name);
