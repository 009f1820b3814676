// Folders below a restore target, made and entered one component at a time
// so that a path from an archive can never lead outside the target.
#pragma once

#include <string>
#include <vector>

// True when `folder` is a relative, '/'-separated path whose every component
// is non-empty, neither "." nor "..", and free of NUL bytes.
bool isSafeFolderPath(const std::string& folder);

// Why a folder below the target could not be had.
struct FolderProblem {
    std::string component;  // the folder (relative to the target) that failed
    std::string reason;
};

// Opens each component of the safe relative `folder` below the open folder
// `baseDescriptor` in turn, with O_NOFOLLOW, so that no component can be a
// symbolic link; with `create`, missing components are made and their
// relative paths appended to `created`, outermost first. The first
// `privateDepth` components are made with mode 0700 (their stored mode is set
// once their contents are in), the others with 0777 less the umask. Returns
// the descriptor of the last folder (the caller closes it), or -1 with
// `problem` filled.
int openFolderBelow(int baseDescriptor, const std::string& folder, bool create, size_t privateDepth,
                    std::vector<std::string>* created, FolderProblem& problem);

// Makes `path` and its missing parents (like mkdir -p); false with errno set on failure.
bool makeFolders(const std::string& path);
