// Process side of the platform layer, from /proc.
#include "base/platform_process.h"

#include <unistd.h>

#include <cstring>

// Resolves the /proc/self/exe link and cuts the path at its last slash.
std::string executableDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    // readlink adds no terminator; the size passed above left room for it.
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return "";
    *slash = '\0';
    return path[0] != '\0' ? std::string(path) : std::string("/");
}
