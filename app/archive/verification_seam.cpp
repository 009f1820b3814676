// The program's step before an entry is read back: none. This file holds
// nothing else, so that a test program defining the step itself links without
// it.
#include "app/archive/verification_seam.h"

void beforeVerifyingEntry(const std::string&, long, size_t, const std::string&) {}
