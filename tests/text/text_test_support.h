// Test helpers for the text trick: running one stage on bytes, generated prose, death-test plumbing.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_context.h"
#include "base/stream_buffer.h"
#include "tests/support/stream_harness.h"
#include "tests/support/test_support.h"
#include "tricks/text/text_analysis.h"
#include "tricks/text/text_trick.h"

// The exit code of the fatal error routine as the shell sees it.
constexpr int kTextFatalExitCode = 255;

// The fatal error routine prints to standard output; death tests match standard error.
inline void stdoutToStderr() {
    std::fflush(stdout);
    dup2(2, 1);
}

// Runs `body` in a child process and tells how it ended: "ok" when it
// returned, "fatal" after the fatal error routine, else what killed it (a
// signal, or the exit code a sanitizer uses for its reports).
template <typename Body>
std::string childOutcome(Body body) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(3);
        runLikeProgram(body);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return "fork failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "ok";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kTextFatalExitCode)
        return "fatal";
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// What a stage with a side stream produced.
struct StageOutput {
    Bytes main;
    Bytes side;
    int32_t sideMaxOrder = 0;
    int32_t sideVariant = 0;
    int32_t mainMaxOrder = 0;
};

// Runs a one-buffer stage: consumes a buffer holding `data` and returns the contents of the result.
template <typename Stage>
Bytes runStage(Stage stage, const Bytes& data) {
    StreamBuffer* out = stage(bufferFromBytes(data));
    Bytes result = bytesFromBuffer(out);
    delete out;
    return result;
}

// Runs a stage that links a side stream behind its output.
template <typename Stage>
StageOutput runSideStage(Stage stage, const Bytes& data) {
    StreamBuffer* out = stage(bufferFromBytes(data));
    StageOutput result;
    result.main = bytesFromBuffer(out);
    result.mainMaxOrder = out->maxOrder;
    if (out->next != nullptr) {
        result.side = bytesFromBuffer(out->next);
        result.sideMaxOrder = out->next->maxOrder;
        result.sideVariant = out->next->variant;
    }
    delete out;
    return result;
}

inline LineState lineState(int32_t width, int32_t crlf) {
    LineState state;
    state.lineWidth = width;
    state.widthBias = 0;
    state.crlf = crlf;
    state.eolByte = crlf != 0 ? 13 : 10;
    return state;
}

// Deterministic prose: words from a fixed list, sentences with commas and
// periods, greedily wrapped at `width` with LF or CR LF line ends, a blank
// line between paragraphs and, when `doubleSpaces`, two spaces between some words.
inline Bytes generatedProse(size_t bytes, int width, bool crlf, bool doubleSpaces, uint32_t seed) {
    static const char* const kWords[] = {
        "the",     "quick",  "brown", "fox",   "jumps",  "over",     "lazy",   "dog",    "and",   "then",
        "Alice",   "was",    "very",  "tired", "of",     "sitting",  "by",     "her",    "sister", "on",
        "bank",    "having", "nothing", "to",  "do",     "once",     "or",     "twice",  "she",   "had",
        "peeped",  "into",   "book",  "reading", "but",  "it",       "no",     "pictures", "in",  "conversations",
        "what",    "is",     "use",   "a",     "thought", "without", "NASA",   "London", "month", "wax",
        "quiz",    "jam",    "key",   "myth",  "fuzz",   "shop",     "truck",  "calf",   "orb",   "lamb"};
    const size_t wordCount = sizeof kWords / sizeof kWords[0];
    Bytes text;
    std::string line;
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 8) & 0xFFFFFF;
    };
    auto endLine = [&]() {
        text.insert(text.end(), line.begin(), line.end());
        if (crlf)
            text.push_back('\r');
        text.push_back('\n');
        line.clear();
    };
    int wordsInSentence = 0;
    while (text.size() < bytes) {
        std::string word = kWords[next() % wordCount];
        if (wordsInSentence == 0 && word[0] >= 'a')
            word[0] = static_cast<char>(word[0] - 32);
        ++wordsInSentence;
        const uint32_t roll = next() % 16;
        if (wordsInSentence > 6 && roll < 3) {
            word += ".";
            wordsInSentence = 0;
        } else if (roll == 3) {
            word += ",";
        }
        const std::string gap = doubleSpaces && next() % 4 == 0 ? "  " : " ";
        if (!line.empty() && line.size() + gap.size() + word.size() > static_cast<size_t>(width))
            endLine();
        if (!line.empty())
            line += gap;
        line += word;
        if (wordsInSentence == 0 && next() % 12 == 0) {
            endLine();
            endLine();  // a blank line ends the paragraph
        }
    }
    if (!line.empty())
        endLine();
    return text;
}

// Words of code page 866 letters: mostly lowercase, with а е и о frequent.
inline Bytes cyrillicProse(size_t bytes, bool crlf) {
    // Sixteen words with sixteen different last letters, so that line ends vary.
    static const Bytes words[] = {
        {160, 165, 168},      {174, 226, 165, 230},      {173, 160, 227, 170, 160}, {168, 167, 162, 165, 225, 226},
        {143, 224, 168, 162, 165, 226}, {172, 174, 224, 165}, {164, 174, 172},       {225, 171, 174, 162, 174},
        {170, 174, 226, 174, 224, 235, 169}, {174, 173, 160, 171}, {164, 165, 173, 236}, {166, 168, 167, 173, 236, 239},
        {162, 165, 225, 224}, {164, 224, 227, 163}, {174, 170, 173, 174, 175}, {173, 174, 170, 227}};
    const size_t wordCount = sizeof words / sizeof words[0];
    Bytes text;
    size_t column = 0;
    const Bytes choices = randomBytes(bytes, 866);
    for (uint32_t i = 0; text.size() < bytes; ++i) {
        const Bytes& word = words[choices[i] % wordCount];
        if (column + word.size() > 60) {
            if (crlf)
                text.push_back('\r');
            text.push_back('\n');
            column = 0;
        } else if (column > 0) {
            text.push_back(' ');
            ++column;
        }
        text.insert(text.end(), word.begin(), word.end());
        column += word.size();
        if (i % 9 == 8) {
            text.push_back(',');
            ++column;
        }
    }
    return text;
}

// Bytes of the header stream written by analyseText for `data` with `requested` flags.
struct AnalysisResult {
    int flags;
    LineState state;
    Bytes header;
};

inline AnalysisResult analyse(const Bytes& data, int requested) {
    AnalysisResult result{};
    StreamBuffer header(1024, 2, nullptr);
    StreamBuffer* previous = testContext().header;
    testContext().header = &header;
    StreamBuffer* buffer = bufferFromBytes(data);
    result.flags = requested;
    analyseText(testContext(), result.state, result.flags, buffer);
    delete buffer;
    header.trimAndRewind();
    result.header = bytesFromBuffer(&header);
    testContext().header = previous;
    return result;
}
