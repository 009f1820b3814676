// Process side of the platform layer, from /proc (or, inside libnimbolt, from the loader).
#include "base/platform_process.h"

#include <unistd.h>

#include <cstring>

#ifdef NIMBOLT_IN_LIBRARY
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

std::string executableDirectory() {
    char path[4096];
#ifdef NIMBOLT_IN_LIBRARY
    // Inside the shared library, "beside the executable" is beside the
    // library file, where it is installed with its data (for a program that
    // links the static library, that is the program itself).
    Dl_info info;
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<void*>(&executableDirectory), &info) == 0 || info.dli_fname == nullptr ||
        realpath(info.dli_fname, resolved) == nullptr)
        return "";
    std::strncpy(path, resolved, sizeof path - 1);
    path[sizeof path - 1] = '\0';
#else
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    path[length] = '\0';
#endif
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return "";
    *slash = '\0';
    return path[0] != '\0' ? std::string(path) : std::string("/");
}
