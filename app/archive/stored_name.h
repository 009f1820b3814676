// Which names an entry may carry: the same rule for the writer and the reader.
#pragma once

#include <string>

// Longest stored name: the name word has 9 bits for its length.
constexpr size_t kMaxStoredNameLength = 0x1FF;

// Why `name` cannot be stored in an entry and restored into a directory, or ""
// when it can. Only '/' separates path components here, so '\' and ':' are
// ordinary name characters; '/', NUL, "." and ".." (anything that would reach
// outside the target directory or is not a file name at all), an empty name
// and one longer than the name word can hold are refused.
std::string storedNameProblem(const std::string& name);

inline bool isRestorableName(const std::string& name) { return storedNameProblem(name).empty(); }

// The archive of a file without -f: "name.ext" -> "name.nbt"; a name without
// an extension gets ".nbt" appended.
std::string makeArchiveName(const std::string& fileName);
