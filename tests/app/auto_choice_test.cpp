// The -a choice: group trick texts, data samples, and entries chosen by -a
// that restore exactly and are the entries of the switches they report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/coding/candidate_jobs.h"
#include "app/coding/group_choice.h"
#include "app/files/platform_files.h"
#include "app/coding/sample_estimate.h"
#include "base/stream_buffer.h"
#include "base/worker_pool.h"
#include "tests/support/test_context.h"
#include "tests/support/test_support.h"
#include "tricks/coding_context.h"

namespace {

std::unique_ptr<StreamBuffer> bufferOf(const Bytes& bytes) {
    std::unique_ptr<StreamBuffer> buffer(new StreamBuffer(static_cast<uint32_t>(bytes.size()), 128, nullptr));
    buffer->putBlock(bytes.data(), static_cast<int32_t>(bytes.size()));
    buffer->trimAndRewind();
    return buffer;
}

// Words of a small vocabulary with blanks and line ends.
Bytes wordsText(size_t n, uint32_t seed) {
    static const char* const words[] = {"the", "model", "order", "of", "a", "stream", "is", "chosen", "by", "its",
                                        "estimate", "and", "coded", "in", "full"};
    Bytes out;
    uint32_t state = seed;
    while (out.size() < n) {
        state = state * 1103515245u + 12345u;
        const char* word = words[(state >> 16) % 15];
        out.insert(out.end(), word, word + std::string(word).size());
        out.push_back((state >> 8) % 11 == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

// A 16-bit mono signal, little-endian: a slow sine with a little noise.
Bytes signal16(size_t samples, uint32_t seed) {
    Bytes out;
    uint32_t state = seed;
    for (size_t i = 0; i < samples; ++i) {
        state = state * 1103515245u + 12345u;
        const int value = static_cast<int>(9000 * std::sin(static_cast<double>(i) / 37.0)) +
                          static_cast<int>((state >> 16) % 64) - 32;
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    return out;
}

// NUL-terminated path names.
Bytes records(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += "/usr/share/doc/package-" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt" +
                std::string(1, '\0');
    return bytesOf(text);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The switches -a reported on its line, "-tTEXT -oN", or "".
std::string reportedChoice(const std::string& output) {
    const size_t start = output.rfind("(-t");
    if (start == std::string::npos)
        return "";
    const size_t order = output.find(" -o", start);
    if (order == std::string::npos)
        return "";
    const size_t end = output.find(')', order);
    return end == std::string::npos ? "" : output.substr(start + 1, end - start - 1);
}

// The reported switches as shell words: the trick text quoted.
std::string shellWords(const std::string& switches) {
    const size_t order = switches.find(" -o");
    return "'" + switches.substr(0, order) + "'" + switches.substr(order);
}

}  // namespace

TEST(GroupedTrickText, TheCommonTextGoesToEveryGroupAndTheOthersByNumber) {
    const struct {
        int level;
        std::vector<std::string> texts;
        const char* expected;
    } cases[] = {
        {5, {"3", "3", "3"}, "1(5)"},
        {3, {"3", "0", "3"}, "1(3),(2)(0)"},
        {1, {"0", "0", "5"}, "1(1),(0)(0),(3)(5)"},
        {4, {"2(15)", "4(1)", "2(15)", "3"}, "1(4),(0)(2(15)),(2)(4(1)),(4)(3)"},
        // On a tie the default group trick stays the common one.
        {5, {"0", "3"}, "1(5),(1)(0)"},
        {2, {"5", "0"}, "1(2),(0)(5),(2)(0)"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(groupedTrickText(test.level, test.texts), test.expected);
}

TEST(GroupChoice, GroupsTakeTheirTricksFromTheListGivenAndALongerListCodesNoLarger) {
    // Mixed data whose signal group gains from the sampled-data trick: with
    // "0" alone every group takes it; with "4" too the signal group takes
    // that and the groups code smaller; the final list (the sample list and text without
    // word coding) codes no larger than the sample list, weighed whole and
    // on an eighth.
    const Bytes mix = joined({wordsText(40000, 21), signal16(30000, 22), records(1500)});
    const std::unique_ptr<StreamBuffer> data = bufferOf(mix);
    CodingContext context;
    context.engine = &testEngine();
    context.megabytes = 48;
    context.modelOrder = 6;
    const std::vector<std::string> plain = {"0"};
    const std::vector<std::string> withSampled = {"0", "4"};
    GroupedChoice none;
    GroupedChoice sampled;
    ASSERT_TRUE(chooseGroupTricks(context, *data, 2, 1.0, plain, nullptr, none));
    ASSERT_TRUE(chooseGroupTricks(context, *data, 2, 1.0, withSampled, nullptr, sampled));
    EXPECT_EQ(none.trickText, "1(2),(0)(0)");
    EXPECT_NE(sampled.trickText.find(")(4)"), std::string::npos) << sampled.trickText;
    EXPECT_LT(sampled.codedSize, none.codedSize);
    for (double share : {1.0, 0.125}) {
        SCOPED_TRACE(share);
        GroupedChoice fewer;
        GroupedChoice more;
        ASSERT_TRUE(chooseGroupTricks(context, *data, 2, share, groupTrickCandidates(), nullptr, fewer));
        ASSERT_TRUE(chooseGroupTricks(context, *data, 2, share, finalGroupTrickCandidates(), nullptr, more));
        EXPECT_EQ(fewer.groups, more.groups);
        EXPECT_LE(more.codedSize, fewer.codedSize);
    }
    const std::vector<std::string>& sample = groupTrickCandidates();
    const std::vector<std::string>& final = finalGroupTrickCandidates();
    EXPECT_EQ(final.front(), sample.front());
    EXPECT_NE(std::find(final.begin(), final.end(), "2(15)"), final.end());
}

TEST(CandidateJobs, JobsThatDoNotFitTheBudgetRunOneAfterTheOther) {
    // Jobs of 60 bytes in a budget of 100: besides the job on the calling
    // thread, one at a time on a worker; jobs of 10 fit several at once.
    // Either way every job runs and a failure stays its own.
    const struct {
        uint64_t need;
        int most;
    } cases[] = {{60, 2}, {100, 2}, {500, 2}, {10, 8}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.need);
        WorkerPool pool(4);
        MemoryBudget budget(100);
        CodingContext context;
        context.pool = &pool;
        context.budget = &budget;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::vector<int> ran(8, 0);
        CandidateFailures failures;
        runCandidateJobs(context, ran.size(), [&](size_t i) {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ran[i] = 1;
            --running;
            if (i == 5)
                throw std::runtime_error("job 5");
        }, failures, [&](size_t) { return test.need; });
        EXPECT_LE(most.load(), test.most);
        EXPECT_EQ(ran, std::vector<int>(8, 1));
        ASSERT_EQ(failures.size(), 8u);
        for (size_t i = 0; i < failures.size(); ++i)
            EXPECT_EQ(failures[i] != nullptr, i == 5) << i;
        // Every reservation was given back: the whole budget fits again.
        EXPECT_TRUE(budget.tryReserve(100));
        budget.release(100);
    }
}

TEST(SampleData, ShortDataAreTakenWholeAndLongDataInAlignedChunks) {
    EXPECT_EQ(sampleShare(0), 1.0);
    EXPECT_EQ(sampleShare(kWholeSample), 1.0);
    EXPECT_DOUBLE_EQ(sampleShare(4 * kWholeSample), 0.25);
    EXPECT_DOUBLE_EQ(sampleShare(kLargeData), 1.0 / 8);
    EXPECT_DOUBLE_EQ(sampleShare(kLargeData + 1), 1.0 / 16);

    const Bytes data = randomBytes(1 << 20, 5);
    const std::unique_ptr<StreamBuffer> source = bufferOf(data);
    const struct {
        double share;
        int32_t length;
    } cases[] = {{1.0, 1 << 20}, {0.125, 1 << 17}, {0.5, 1 << 19}, {0.003, 3146}, {0.01, 8192}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.share);
        const std::unique_ptr<StreamBuffer> sample(sampleData(*source, test.share));
        ASSERT_EQ(sample->capacity, test.length);
        EXPECT_EQ(sample->maxOrder, 128);
        // Every chunk of 4,096 bytes (or the short prefix) is a run of the data at an aligned place.
        const int32_t chunk = sample->capacity >= 4096 ? 4096 : sample->capacity;
        for (int32_t at = 0; at + chunk <= sample->capacity; at += chunk) {
            bool found = false;
            for (size_t from = 0; from + chunk <= data.size() && !found; from += 4096)
                found = std::equal(sample->begin() + at, sample->begin() + at + chunk, data.begin() + from);
            EXPECT_TRUE(found) << "chunk at " << at;
        }
    }
    // Spread over the data: the first chunk from its start, the last from its end.
    const std::unique_ptr<StreamBuffer> sample(sampleData(*source, 0.125));
    EXPECT_TRUE(std::equal(sample->begin(), sample->begin() + 4096, data.begin()));
    EXPECT_TRUE(std::equal(sample->begin() + sample->capacity - 4096, sample->begin() + sample->capacity,
                           data.end() - 4096));
}

TEST(AutomaticChoice, EntriesRestoreAndAreTheEntriesOfTheReportedSwitches) {
    // Small and mid-sized files of several kinds: whole samples, sampled
    // ones, segmentations with group tricks, and the exhaustive mode.
    const struct {
        const char* name;
        Bytes data;
        const char* effort;
    } files[] = {
        {"words.txt", wordsText(30000, 1), "-a"},
        {"signal.raw", signal16(20000, 2), "-a"},
        {"records.bin", records(2500), "-a"},
        {"mixed.bin", joined({wordsText(40000, 3), signal16(30000, 4), records(1500), randomBytes(20000, 5)}), "-a"},
        {"large-mix.bin", joined({wordsText(150000, 6), signal16(90000, 7), randomBytes(60000, 8)}), "-a"},
        {"noise.bin", randomBytes(5000, 9), "-a(9)"},
        {"short-mix.bin", joined({wordsText(6000, 10), signal16(4000, 11)}), "-a(9)"},
        {"one.bin", bytesOf("x"), "-a"},
        {"empty.bin", Bytes(), "-a"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        writeFileBytes(dir.file(file.name), file.data);
        // -p: without the trailer, whose exact time would differ between the two runs.
        const CommandResult chosen = runNimbolt(std::string("e -m48 -p '") + file.effort + "' -fauto.nbt " + file.name,
                                                dir.path);
        ASSERT_EQ(chosen.exitCode, 0) << chosen.output;
        const std::string switches = reportedChoice(chosen.output);
        ASSERT_FALSE(switches.empty()) << chosen.output;
        const CommandResult fixed = runNimbolt("e -m48 -p " + shellWords(switches) + " -ffixed.nbt " + file.name, dir.path);
        ASSERT_EQ(fixed.exitCode, 0) << fixed.output;
        EXPECT_EQ(readFileBytes(dir.file("auto.nbt")), readFileBytes(dir.file("fixed.nbt")))
            << "-a chose " << switches;
        TempDir out;
        const CommandResult restored = runNimbolt("d '" + dir.file("auto.nbt") + "'", out.path);
        ASSERT_EQ(restored.exitCode, 0) << restored.output;
        EXPECT_EQ(readFileBytes(out.file(file.name)), file.data);
    }
}

TEST(AutomaticChoice, SmallFilesComeOutNoLargerThanWithAnySingleTrick) {
    // Files of up to 128 KiB are weighed whole: the choice is exact.
    const struct {
        const char* name;
        Bytes data;
    } files[] = {
        {"words.txt", wordsText(40000, 12)},
        {"signal.raw", signal16(30000, 13)},
        {"records.bin", records(3000)},
        {"mixed.bin", joined({wordsText(30000, 14), signal16(20000, 15), records(800), randomBytes(10000, 16)})},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        writeFileBytes(dir.file(file.name), file.data);
        const CommandResult chosen = runNimbolt(std::string("e -m48 -p -a -fauto.nbt ") + file.name, dir.path);
        ASSERT_EQ(chosen.exitCode, 0) << chosen.output;
        const size_t automatic = readFileBytes(dir.file("auto.nbt")).size();
        for (int trick : {0, 1, 2, 3, 4, 5}) {
            const std::string archive = "t" + std::to_string(trick) + ".nbt";
            ASSERT_EQ(runNimbolt("e -m48 -p -t" + std::to_string(trick) + " -f" + archive + " " + file.name, dir.path)
                          .exitCode,
                      0);
            EXPECT_LE(automatic, readFileBytes(dir.file(archive)).size())
                << "-t" << trick << "; -a chose " << reportedChoice(chosen.output);
        }
    }
}

TEST(AutomaticChoice, PerGroupTrickTextsOfTheChoiceRoundTrip) {
    // The kinds of segmentation texts -a writes: a common group trick other
    // than the default, groups named by number, trick parameters in groups.
    const Bytes data = joined({wordsText(50000, 17), signal16(40000, 18), records(2000), Bytes(9000, 0),
                               randomBytes(15000, 19), wordsText(20000, 20)});
    const char* const texts[] = {
        "-t1(3),(0)(0),(2)(5)", "-t1(1),(0)(4(1)),(1)(2(15))", "-t1(5),(2)(2(29)),(3)(0),(4)(4)",
        "-t1(5),(0)(5)", "-t1(2),(0)(2(15)),(7)(3),(999)(0)",
    };
    TempDir dir;
    writeFileBytes(dir.file("mix.bin"), data);
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const CommandResult encoded = runNimbolt(std::string("e -m48 -o16 '") + text + "' -fg.nbt mix.bin", dir.path);
        ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
        TempDir out;
        const CommandResult restored = runNimbolt("d '" + dir.file("g.nbt") + "'", out.path);
        ASSERT_EQ(restored.exitCode, 0) << restored.output;
        EXPECT_EQ(readFileBytes(out.file("mix.bin")), data);
        deleteFile(dir.file("g.nbt"));
    }
}

TEST(AutomaticChoice, ATerminalShowsWhatIsWeighedAndCodedAndAPipeDoesNot) {
    TempDir dir;
    // Large enough to be sampled and for the coding to report its progress.
    writeFileBytes(dir.file("mix.bin"),
                   joined({wordsText(500000, 21), signal16(150000, 22), randomBytes(100000, 23)}));
    const TerminalRun shown = runOnTerminal({"e", "-j1", "-m48", "-a", "-y", "-fa.nbt", "mix.bin"}, dir.path, "");
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find(" weighing -t"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find(" coding -t"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("%"), std::string::npos) << shown.output;
    deleteFile(dir.file("a.nbt"));
    const CommandResult piped = runNimbolt("e -j1 -m48 -a -fa.nbt mix.bin", dir.path);
    ASSERT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_EQ(piped.output.find("weighing"), std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find("%"), std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find("\x1b"), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find("mix.bin: "), std::string::npos) << piped.output;
}

namespace {

// The line of the entry `name` in a run's console output, without its line end.
std::string entryLine(const std::string& output, const std::string& name) {
    const size_t at = output.find(name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t end = output.find('\n', at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TEST(AutomaticChoice, TheChoiceAndItsLineDoNotDependOnTheWorkers) {
    // Sampled, with segmentation candidates and finalists coded at once.
    TempDir dir;
    writeFileBytes(dir.file("mix.bin"), joined({wordsText(140000, 24), signal16(50000, 25), records(3000),
                                                randomBytes(30000, 26), wordsText(50000, 27)}));
    Bytes archives[2];
    std::string lines[2];
    const char* const workers[] = {"-j1", "-j4"};
    for (int i = 0; i < 2; ++i) {
        const CommandResult encoded =
            runNimbolt(std::string("e -m48 -p -a ") + workers[i] + " -fa" + std::to_string(i) + ".nbt mix.bin", dir.path);
        ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
        archives[i] = readFileBytes(dir.file("a" + std::to_string(i) + ".nbt"));
        lines[i] = entryLine(encoded.output, "mix.bin");
    }
    EXPECT_EQ(archives[0], archives[1]);
    // The winner's marks, one '|' at least per stream, come before the reported switches.
    const size_t switches = lines[0].find(" (-t");
    ASSERT_NE(switches, std::string::npos) << lines[0];
    EXPECT_NE(lines[0].substr(0, switches).find('|'), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], lines[0]);
}
