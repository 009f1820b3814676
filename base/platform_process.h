// Process side of the platform layer: where the running program lives.
#pragma once

#include <string>

// Directory of the running executable without a trailing slash, or "" when unknown.
std::string executableDirectory();
