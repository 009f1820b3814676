// Opening sources and archives so that nothing but a regular file is ever read or appended to.
#pragma once

#include <cstdio>
#include <string>

// Opens `path` for reading in byte mode. The open does not wait (a FIFO
// without a writer would block it), the open descriptor is looked at, and
// anything but a regular file is the fatal error "can`t open file %s: not a
// regular file"; a file that cannot be opened is "can`t open file %s" with
// the system's reason.
FILE* openRegularForReading(const std::string& path);

// Opens `path` for appending in byte mode, creating it when missing (then
// `created` is set), with the same checks. The descriptor can be read too.
FILE* openRegularForAppending(const std::string& path, bool& created);
