// Reading one key from the console without echo and without waiting for Enter.
#pragma once

#include <string>

// Returns the next key, or -1 at the end of input. On a terminal the key is
// read in raw mode (the terminal's settings are restored afterwards, also on
// a fatal exit); from a pipe or file it is the next byte. `prompt` (if any)
// is printed once the terminal is in raw mode, so that a key pressed at once
// is never echoed.
int readConsoleKey(const std::string& prompt = "");
