// Folders below a restore target, made and entered one component at a time
// so that a path from an archive can never lead outside the target.
#pragma once

#include <string>
#include <utility>
#include <vector>

// An open folder, closed when the handle goes. Everything a restore does in a
// folder goes through its descriptor, so that a name swapped for a symbolic
// link after the folder was checked cannot send anything elsewhere.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int descriptor) : descriptor_(descriptor) {}
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // A second handle of the same folder (closed on its own); not open when that fails.
    FolderHandle duplicate() const;

private:
    int descriptor_ = -1;
};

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

// The folder at `path` as it stands (a link the user named is followed);
// not open on failure, with errno set.
FolderHandle openFolder(const std::string& path);

// Makes `path` and its missing parents (like mkdir -p); false with errno set on failure.
bool makeFolders(const std::string& path);
