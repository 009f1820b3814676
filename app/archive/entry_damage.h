// Damage found in one entry of an archive, named by both: "A.nbt: entry 3 (notes.txt): checksum mismatch".
#pragma once

#include <cstdint>
#include <string>

#include "base/fatal_error.h"

// The message of `cause` found in entry `entryNumber` (1 for the first) of
// `archiveName`: "A.nbt: entry 3 (notes.txt): cause", or "A.nbt: entry 3:
// cause" while the entry's stored path `name` is not known (empty). Entry
// number 0 is an entry whose place its caller names itself: the cause alone.
std::string entryDamageMessage(const std::string& archiveName, uint32_t entryNumber, const std::string& name,
                               const std::string& cause);

// Throws `error` again with that message; its text and kind stay what they were.
[[noreturn]] void throwEntryDamage(const FatalError& error, const std::string& archiveName, uint32_t entryNumber,
                                   const std::string& name);

// Throws the damage `text` of the table with `args`, found in that entry.
template <ErrorText text, typename... Args>
[[noreturn]] void entryDamage(const std::string& archiveName, uint32_t entryNumber, const std::string& name,
                              const Args&... args) {
    throw FatalError(text, entryDamageMessage(archiveName, entryNumber, name, errorText<text>(args...)));
}
