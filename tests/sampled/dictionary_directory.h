// Runs a scope in the directory of the word dictionary, where the text trick (layout 8) finds "EnWiki.fsd".
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

struct InDictionaryDirectory {
    std::string previous;
    InDictionaryDirectory() {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            previous = cwd;
        if (chdir((sourceDir() + "/data").c_str()) != 0)
            previous.clear();
    }
    ~InDictionaryDirectory() {
        if (!previous.empty() && chdir(previous.c_str()) != 0)
            previous.clear();
    }
    InDictionaryDirectory(const InDictionaryDirectory&) = delete;
    InDictionaryDirectory& operator=(const InDictionaryDirectory&) = delete;
};
