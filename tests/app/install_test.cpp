// make install puts in the program, the dictionary, the man page, the bash
// completion and the library with its header and pkg-config file, and make
// uninstall takes out exactly those (tried under a DESTDIR).
#include <gtest/gtest.h>

#include <string>

#include "app/files/platform_files.h"
#include "tests/support/test_support.h"

TEST(Install, UninstallRemovesWhatInstallPutIn) {
    const std::string binary = nimboltBinary();
    const std::string build = binary.substr(0, binary.rfind('/'));
    const std::string manifest = build + "/install_manifest.txt";
    TempDir stage;
    // A manifest of a real install from this build folder is kept aside and put back.
    const bool hadManifest = fileExists(manifest);
    if (hadManifest) {
        ASSERT_EQ(std::rename(manifest.c_str(), (stage.path + "/kept_manifest").c_str()), 0);
    }
    const std::string destdir = stage.file("root");
    const CommandResult installed =
        runCommand("DESTDIR='" + destdir + "' cmake --install '" + build + "' 2>&1", stage.path);
    EXPECT_EQ(installed.exitCode, 0) << installed.output;
    const CommandResult files =
        runCommand("(find root -type f ! -path '*-packages/nimbolt/*' | sed 's|.*/||' | sort | tr '\\n' ' ')", stage.path);
    EXPECT_EQ(files.output,
              "EnWiki.fsd libnimbolt.a libnimbolt.so.0.5.0 nimbolt nimbolt nimbolt.1 nimbolt.h nimbolt.pc ")
        << installed.output;
    // The Python package, where a python3 was found when the build was set up.
    const CommandResult package =
        runCommand("(find root -type f -path '*-packages/nimbolt/*' | sed 's|.*/||' | sort | tr '\\n' ' ')", stage.path);
    if (!package.output.empty()) {
        EXPECT_EQ(package.output, "__init__.py _installed.py _library.py dask.py py.typed ");
    }
    const CommandResult manPage = runCommand("(find root -path '*/man1/nimbolt.1' | wc -l)", stage.path);
    EXPECT_EQ(manPage.output, "1\n");
    const CommandResult completion =
        runCommand("(find root -path '*/bash-completion/completions/nimbolt' | wc -l)", stage.path);
    EXPECT_EQ(completion.output, "1\n");

    const CommandResult removed = runCommand(
        "make -s -C '" + sourceDir() + "' uninstall BUILD='" + build + "' DESTDIR='" + destdir + "'", stage.path);
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(runCommand("(find root -type f | wc -l)", stage.path).output, "0\n");
    EXPECT_EQ(runCommand("(find root -name nimbolt -type d | wc -l)", stage.path).output, "0\n")
        << "the emptied data folder goes too";
    if (hadManifest)
        std::rename((stage.path + "/kept_manifest").c_str(), manifest.c_str());
}

// The completion offers the commands, the switches of the command given, and
// only archives (and folders) where d, t and l expect archives.
TEST(Install, BashCompletionOffersCommandsSwitchesAndArchives) {
    if (runCommand("command -v bash >/dev/null", ".").exitCode != 0)
        GTEST_SKIP() << "no bash on this machine";
    TempDir dir;
    writeFileBytes(dir.file("a.nbt"), Bytes{'x'});
    writeFileBytes(dir.file("notes.txt"), Bytes{'x'});
    ASSERT_EQ(runCommand("mkdir sub", dir.path).exitCode, 0);
    struct Case {
        const char* words;  // the command line so far, as a bash array; the last word is completed
        const char* expected;
    };
    const Case cases[] = {
        {"nimbolt \"\"", "--help --version d e l t"},
        {"nimbolt e -", "-C -L -a -d -f -j -m -n -o -p -r -t -y"},
        {"nimbolt t -", "-j"},
        {"nimbolt d \"\"", "a.nbt sub"},
        {"nimbolt e n", "notes.txt"},
        {"nimbolt d a.nbt -- \"\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string script = ". '" + sourceDir() + "/tools/completion/nimbolt.bash'\n" +
                                   "COMP_WORDS=(" + c.words + ")\n" +
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                   "_nimbolt\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | tr '\\n' ' '\n";
        writeFileBytes(dir.file("complete.sh"), bytesOf(script));
        const CommandResult result = runCommand("bash complete.sh", dir.path);
        std::string words = result.output;
        while (!words.empty() && (words.back() == ' ' || words.back() == '\n'))
            words.pop_back();
        EXPECT_EQ(words, c.expected) << result.output;
    }
}
