// Archive locks, so that two runs never write one archive at once and an
// archive is never deleted while another run appends to it.
#pragma once

#include <cstdio>
#include <string>

// Takes the lock (exclusive, or shared) on the open archive; while another
// run holds it, says so on standard error and waits. False when locks cannot
// be had on this file at all (a file system without locks). The lock lasts
// until the file is closed.
bool lockArchive(FILE* file, const std::string& path, bool exclusive);

// True when `path` still names the file that is open: a run that created the
// archive and then rolled its entry back removed it while this one waited.
bool stillAtPath(FILE* file, const std::string& path);
