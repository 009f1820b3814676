// Opening files with the fatal error on failure.
#pragma once

#include <cstdio>

// Opens `path` with the stdio `mode`; failure is the fatal error "can`t open file %s"
// with the system's reason after it.
FILE* openFileOrFail(const char* path, const char* mode);
