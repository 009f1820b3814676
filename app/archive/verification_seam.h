// A step run just before -d reads an entry back, given the archive, the
// entry's offset and its length, and the source's path. The program's own
// definition (verification_seam.cpp) does nothing; the test build of the
// program links one of its own in its place, to damage the entry on disk or
// to swap the source at that moment. Nothing in the program can change it at
// run time.
#pragma once

#include <cstddef>
#include <string>

void beforeVerifyingEntry(const std::string& archivePath, long entryStart, size_t entryLength,
                          const std::string& sourcePath);
