// Opening files with the fatal error on failure.
#include "base/open_file.h"

#include <cerrno>

#include "base/fatal_error.h"

FILE* openFileOrFail(const char* path, const char* mode) {
    FILE* file = std::fopen(path, mode);
    if (file == nullptr)
        fatalSystemError<ErrorText::cantOpenFile>(errno, path);
    return file;
}
