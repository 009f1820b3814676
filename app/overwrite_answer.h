// The standing answer to every overwrite question of a run (-y, -n), for runs without a terminal.
#pragma once

enum class OverwriteAnswer { Ask, Yes, No };

// Set once by the command line, before any file is touched.
void setOverwriteAnswer(OverwriteAnswer answer);
OverwriteAnswer overwriteAnswer();
