// Opening files with the fatal error on failure.
#include "app/open_file.h"

#include "app/fatal_error.h"

FILE* openFileOrFail(const char* path, const char* mode) {
    FILE* file = std::fopen(path, mode);
    if (file == nullptr)
        fatalError("can`t open file %s", path);
    return file;
}
