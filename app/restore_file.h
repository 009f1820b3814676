// Restoring a file atomically: the data go to a temporary file beside the
// final name, and only a complete, checked file is renamed into place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// One file being restored. The constructor creates an empty temporary file in
// the directory of `finalName` (exclusively, so nothing is written through a
// link); until moveIntoPlace() has run, the destructor removes it, and so does
// Ctrl-C or a termination signal, so that a failed restore (damage, a full
// disk, a break) leaves neither a partial file nor an empty one behind, and an
// existing file of the final name stays as it was.
class RestoreFile {
public:
    explicit RestoreFile(const std::string& finalName);
    ~RestoreFile();
    RestoreFile(const RestoreFile&) = delete;
    RestoreFile& operator=(const RestoreFile&) = delete;

    // Appends restored bytes; a failed write is the fatal error
    // "read/write for file <final name>: <cause>".
    void write(const void* data, size_t size);
    // Flushes and closes the temporary file (fatal on a write error). Times and
    // attributes are set on temporaryName() after this.
    void close();
    const std::string& temporaryName() const { return temporaryName_; }
    const std::string& finalName() const { return finalName_; }

private:
    friend void moveRestoredFileIntoPlace(RestoreFile& file);
    std::string finalName_;
    std::string temporaryName_;
    FILE* file_ = nullptr;
    int slot_ = -1;  // place in the list of temporaries removed on a signal
    bool placed_ = false;
};

// The last step of a restore, once every check has passed: renames the closed
// temporary file over the final name (replacing a file of that name that the
// user agreed to overwrite). Failure is the fatal error
// "can`t open file <final name>: <cause>", and the temporary is removed.
void moveRestoredFileIntoPlace(RestoreFile& file);

// Writes `bytes` as the whole new contents of `path` the same way: into a
// temporary file beside it, renamed over it once complete. Used to replace an
// archive the user agreed to overwrite, which stays as it was until then.
// `check`, when given, runs on the complete temporary file (its name given)
// before the rename; a fatal error it throws leaves `path` as it was.
void replaceFileWith(const std::string& path, const void* bytes, size_t size,
                     const std::function<void(const std::string& writtenPath)>& check = nullptr);
