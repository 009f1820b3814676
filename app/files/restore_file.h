// Restoring a file atomically: the data go to a temporary file beside the
// final name, and only a complete, checked file is renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/files/safe_path.h"

// Where one file is restored: an open folder, the file's name in it, and the
// path shown in messages. Not open: the entry is not restored (not chosen).
struct RestorePlace {
    FolderHandle folder;
    std::string name;       // one component, no '/'
    std::string shownPath;  // the folder's path as the user knows it, then the name
};

// One file being restored. The constructor creates an empty temporary file
// under a random name in `place.folder` (through the folder's descriptor,
// exclusively and without following a link, so nothing is written outside
// that folder, whatever has become of its path); until moveIntoPlace() has
// run, the destructor removes it, and so does Ctrl-C or a termination signal,
// so that a failed restore (damage, a full disk, a break) leaves neither a
// partial file nor an empty one behind, and an existing file of the final
// name stays as it was. The folder is held open until then.
class RestoreFile {
public:
    explicit RestoreFile(const RestorePlace& place);
    ~RestoreFile();
    RestoreFile(const RestoreFile&) = delete;
    RestoreFile& operator=(const RestoreFile&) = delete;

    // Appends restored bytes; a failed write is the fatal error
    // "read/write for file <final name>: <cause>".
    void write(const void* data, size_t size);
    // The open temporary file, for its times and mode (set before close()).
    int descriptor() const { return descriptor_; }
    // Closes the temporary file (fatal on a write error).
    void close();
    // The temporary's path, the folder's shown path followed by its name: for
    // messages, and for a check of a file whose folder the caller named itself.
    const std::string& temporaryName() const { return temporaryPath_; }
    const std::string& finalName() const { return shownPath_; }

private:
    friend void moveRestoredFileIntoPlace(RestoreFile& file);
    FolderHandle folder_;         // the folder both names are in
    std::string name_;            // the final name in that folder
    std::string shownPath_;
    std::string temporaryLeaf_;   // the temporary's name in that folder
    std::string temporaryPath_;
    int descriptor_ = -1;
    int slot_ = -1;  // place in the list of temporaries removed on a signal
    bool placed_ = false;
};

// The last step of a restore, once every check has passed: renames the closed
// temporary file over the final name in the same folder (replacing a file of
// that name that the user agreed to overwrite; a symbolic link of that name is
// replaced, not followed). Failure is the fatal error
// "can`t open file <final name>: <cause>", and the temporary is removed.
void moveRestoredFileIntoPlace(RestoreFile& file);

// A fresh temporary name (".nimbolt-restore-" and six random letters) for
// something made beside its final name and renamed into place.
std::string randomTemporaryName();

// Writes `bytes` as the whole new contents of `path` the same way: into a
// temporary file beside it, renamed over it once complete. Used to replace an
// archive the user agreed to overwrite, which stays as it was until then.
// `check`, when given, runs on the complete temporary file (its name given)
// before the rename; a fatal error it throws leaves `path` as it was.
void replaceFileWith(const std::string& path, const void* bytes, size_t size,
                     const std::function<void(const std::string& writtenPath)>& check = nullptr);
