// One console key, through termios when standard input is a terminal.
#include "app/console_key.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/entry_rollback.h"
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

// Ctrl-C or a hang-up while the terminal is in raw mode: put the terminal back
// before the signal ends the process.
void restoreTerminalAndDie(int signalNumber) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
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
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    setExitCleanup(restoreTerminal);
    void (*previousInterrupt)(int) = signal(SIGINT, restoreTerminalAndDie);
    void (*previousHangUp)(int) = signal(SIGHUP, restoreTerminalAndDie);
    void (*previousTerminate)(int) = signal(SIGTERM, restoreTerminalAndDie);
    g_terminalChanged = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    // The prompt appears only once the terminal is raw, so a key pressed at
    // once is neither echoed nor held back until Enter.
    if (!prompt.empty())
        writeConsole(prompt);
    std::fflush(stdout);
    const int key = readByte();
    restoreTerminal();
    signal(SIGINT, previousInterrupt);
    signal(SIGHUP, previousHangUp);
    signal(SIGTERM, previousTerminate);
    return key;
}
