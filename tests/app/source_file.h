// The file list entry of a test source: `data` written to `name` below `dir`,
// with the archive attribute and a fixed time, as the folder walk would list it.
#pragma once

#include <string>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

inline FileListEntry sourceFileOf(const TempDir& dir, const std::string& name, const Bytes& data) {
    const std::string path = dir.file(name);
    writeFileBytes(path, data);
    FileListEntry file;
    file.path = path;
    file.name = name;
    file.attributes = kAttributeArchive;
    file.lastWriteTime = 1600000000;
    file.size = data.size();
    return file;
}
