// One console key, through termios when standard input is a terminal.
#include "app/run/console_key.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/run/entry_rollback.h"
#include "base/console_line.h"

namespace {

struct termios g_savedTerminal;
bool g_terminalChanged = false;

void restoreTerminal() {
    if (g_terminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_terminalChanged = false;
    }
}

// The handlers in place before the prompt (those of restores running
// meanwhile remove their temporary files), by signal number.
constexpr int kMaxSignal = 65;
void (*g_previousHandlers[kMaxSignal])(int);

// A terminating signal (Ctrl-C, Ctrl-\, a hang-up, ...) while the terminal is
// in raw mode: put the terminal back, then hand the signal to the handler that
// was there before the prompt, or let it end the process.
void restoreTerminalAndDie(int signalNumber) {
    restoreTerminal();
    void (*previous)(int) = signalNumber > 0 && signalNumber < kMaxSignal ? g_previousHandlers[signalNumber] : SIG_DFL;
    signal(signalNumber, previous == nullptr || previous == SIG_IGN || previous == SIG_ERR ? SIG_DFL : previous);
    raise(signalNumber);
}

int readByte() {
    unsigned char byte;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

}  // namespace

int readConsoleKey(const std::string& prompt) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) {
        if (!prompt.empty())
            writeConsole(prompt);
        std::fflush(stdout);
        return readByte();
    }
    struct termios raw = g_savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // Enter sends a carriage return; with ICRNL the terminal would turn it into a line feed.
    raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    size_t signalCount = 0;
    const int* signals = terminatingSignals(signalCount);
    std::vector<void (*)(int)> previous(signalCount);
    for (size_t i = 0; i < signalCount; ++i) {
        previous[i] = signal(signals[i], restoreTerminalAndDie);
        if (signals[i] > 0 && signals[i] < kMaxSignal)
            g_previousHandlers[signals[i]] = previous[i];
    }
    g_terminalChanged = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    // The prompt appears only once the terminal is raw, so a key pressed at
    // once is neither echoed nor held back until Enter.
    if (!prompt.empty())
        writeConsole(prompt);
    std::fflush(stdout);
    int key = readByte();
    restoreTerminal();
    for (size_t i = 0; i < signalCount; ++i)
        signal(signals[i], previous[i]);
    // A terminal that still turns Enter into a line feed: on a terminal that is Enter too.
    if (key == 10)
        key = 13;
    return key;
}
