// The rule for stored names.
#include "app/archive/stored_name.h"

// Tests a stored name against each rule in turn, the first one broken giving the reason, and
// derives the default archive name from a file's path.
std::string storedNameProblem(const std::string& name) {
    if (name.empty())
        return "its name is empty";
    if (name.size() > kMaxStoredNameLength)
        return "its name is longer than 511 bytes";
    if (name == "." || name == "..")
        return "its name is \"" + name + "\"";
    if (name.find('/') != std::string::npos)
        return "its name contains '/'";
    if (name.find('\0') != std::string::npos)
        return "its name contains a NUL byte";
    return "";
}

std::string makeArchiveName(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a folder: "a.d/file" gives "a.d/file.nbt", and
    // "a.tar.gz" gives "a.tar.nbt".
    const size_t slash = fileName.rfind('/');
    std::string base = fileName;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base = fileName.substr(0, dot);
    return base + ".nbt";
}
