// Matching stored paths against the chosen names.
#include "app/run/chosen_entries.h"

#include <fnmatch.h>

namespace {

bool matchesPathOrFolder(const std::string& pattern, const std::string& path) {
    if (fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0)
        return true;
    // A pattern without a '/' also matches the name in any folder, as "*.c" is meant.
    const size_t last = path.rfind('/');
    if (last != std::string::npos && pattern.find('/') == std::string::npos &&
        fnmatch(pattern.c_str(), path.c_str() + last + 1, 0) == 0)
        return true;
    // Tries each enclosing folder, outermost first: for "a/b/c.txt" that is "a", then "a/b".
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (fnmatch(pattern.c_str(), path.substr(0, slash).c_str(), FNM_PATHNAME) == 0)
            return true;
    return false;
}

}  // namespace

// The flags run parallel to the patterns: index i means the same pattern in both.
ChosenEntries::ChosenEntries(const std::vector<std::string>& patterns)
    : used_(new std::atomic<bool>[patterns.size()]) {
    for (std::string pattern : patterns) {
        // "src/" means the folder src.
        while (pattern.size() > 1 && pattern.back() == '/')
            pattern.pop_back();
        patterns_.push_back(pattern);
    }
    // Before C++20 a new array of atomics starts with indeterminate values, so each flag is set
    // explicitly.
    for (size_t i = 0; i < patterns_.size(); ++i)
        used_[i].store(false);
}

bool ChosenEntries::chooses(const std::string& path) {
    if (patterns_.empty())
        return true;
    bool chosen = false;
    // Goes on after a match so that each matching pattern is marked: "src/a.c" marks both "src"
    // and "*.c", and neither is then listed as unused.
    for (size_t i = 0; i < patterns_.size(); ++i)
        if (matchesPathOrFolder(patterns_[i], path)) {
            used_[i].store(true);
            chosen = true;
        }
    return chosen;
}

std::vector<std::string> ChosenEntries::unused() const {
    std::vector<std::string> left;
    for (size_t i = 0; i < patterns_.size(); ++i)
        if (!used_[i].load())
            left.push_back(patterns_[i]);
    return left;
}
