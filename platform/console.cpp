// The console of the text-mode tools.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

void restoreTerminal() {
    if (terminalChanged) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTerminal);
        terminalChanged = 0;
    }
}

// Ctrl+C or a kill while keys are read raw must not leave the terminal without echo.
void restoreAndReraise(int signal) {
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool readByte(char& byte) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return true;
        if (got == 0) return false;
        if (errno != EINTR) return false;
    }
}

void writeAll(const char* data, std::size_t size, int fd = STDOUT_FILENO) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void keep(std::string& text, char byte, std::size_t limit, bool& overflowed) {
    if (text.size() < limit) text += byte;
    else overflowed = true;
}

}  // namespace

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void consoleWrite(const std::string& text) { writeAll(text.data(), text.size()); }
void consoleWriteError(const std::string& text) { writeAll(text.data(), text.size(), STDERR_FILENO); }

bool consoleReadLine(std::string& line, std::size_t limit, bool& overflowed) {
    line.clear();
    overflowed = false;
    char byte = 0;
    bool any = false;
    while (readByte(byte)) {
        any = true;
        if (byte == '\n') break;
        keep(line, byte, limit, overflowed);
    }
    if (!line.empty() && line.back() == '\r' && !overflowed) line.pop_back();
    return any;
}

bool consoleReadSecret(const std::string& prompt, std::string& secret, char mark, std::size_t limit,
                       bool& overflowed) {
    secret.clear();
    overflowed = false;
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
    termios raw = savedTerminal;
    // Raw keys, no echo; signals stay on so Ctrl+C still ends the program.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    std::signal(SIGINT, restoreAndReraise);
    std::signal(SIGTERM, restoreAndReraise);
    std::signal(SIGHUP, restoreAndReraise);
    terminalChanged = 1;
    // TCSADRAIN, not TCSAFLUSH: a flush would throw away keys typed ahead of the prompt.
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    writeAll(prompt.data(), prompt.size());
    char byte = 0;
    bool ended = false;
    while (readByte(byte)) {
        // Enter sends CR; keys typed ahead of raw mode were already turned into LF by the
        // line discipline, so LF ends the text too.
        if (byte == '\r' || byte == '\n') {
            ended = true;
            break;
        }
        keep(secret, byte, limit, overflowed);
        writeAll(&mark, 1);
    }
    restoreTerminal();
    return ended || !secret.empty();
}

}  // namespace platform
