// How the trick chain will read a -t value, for the warning when that is not what was written.
#pragma once

#include <string>

// "" when `text` is read as written (or names a trick that is not there, which
// is a fatal error when the first file is coded); otherwise the reading the
// coder will use, trick number and parameter: "2x" and "2(99)" give "2(31)",
// "5(1)" gives "5", an empty text gives "0".
std::string trickTextReading(const char* text);
