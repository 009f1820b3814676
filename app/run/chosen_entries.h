// The entries a restore is limited to: names and wildcard patterns given after "--".
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class ChosenEntries {
public:
    // No patterns: every entry is chosen.
    explicit ChosenEntries(const std::vector<std::string>& patterns);

    // True when the entry stored under `path` (its folder, '/', its name; or
    // the name alone) is chosen: a pattern matches the whole path, or one of
    // the folders it lies in (so "src" chooses everything below src), and a
    // pattern without a '/' also the name alone (so "*.c" chooses every C
    // file, in any folder). '*' and '?' do not cross a '/'. Safe to call from
    // several threads.
    bool chooses(const std::string& path);

    // The patterns that chose no entry so far, in the order given.
    std::vector<std::string> unused() const;

private:
    std::vector<std::string> patterns_;
    std::unique_ptr<std::atomic<bool>[]> used_;
};
