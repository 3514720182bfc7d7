// The console of the text-mode tools.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

bool stdinIsTerminal();
bool stdoutIsTerminal();

void consoleWrite(const std::string& text);       // to standard output, unbuffered
void consoleWriteError(const std::string& text);  // to standard error

// One line from standard input without its line end (LF, or CR LF). False at the end of
// input with nothing read. At most `limit` bytes are kept; `overflowed` tells whether more
// came before the line end (the rest of the line is consumed either way).
bool consoleReadLine(std::string& line, std::size_t limit, bool& overflowed);

// Writes `prompt`, then reads keys from the terminal, one at a time and without echo, up to
// Enter (which is not kept); `mark` is written for every other key. Any other key, Backspace
// included, becomes part of the text. Echo goes off before the prompt appears, so keys typed
// as soon as it shows are never echoed. Same limit rule as consoleReadLine.
bool consoleReadSecret(const std::string& prompt, std::string& secret, char mark, std::size_t limit,
                       bool& overflowed);

}  // namespace platform
