// Programs the helper process starts: without a shell, in a process group of their own, with
// the environment they are given and nothing else, their standard output and error on pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

struct ProgramStart {
    std::vector<std::string> arguments;    // arguments[0] is the program's absolute path
    std::vector<std::string> environment;  // "NAME=value" each; the whole environment
    int input = -1;                        // standard input; -1: a pipe, whose end is kept
    int niceness = 0;                      // added to the program's scheduling niceness
};

struct RunningProgram {
    int pid = -1;
    UniqueFd exitWatch;  // becomes readable when the program has ended
    UniqueFd input;      // the pipe to its standard input, when it got one
    UniqueFd output;     // its standard output
    UniqueFd errors;     // its standard error
};

// Starts the program. False (with nothing left running) when it cannot be started: no such
// file, not executable, no process.
bool startProgram(const ProgramStart& start, RunningProgram& program);

// Ends the program and whatever it started in its group at once (SIGKILL).
void killProgram(const RunningProgram& program);

// Collects the ended program: its exit code 0..255, or minus the signal that ended it.
int reapProgram(RunningProgram& program);

// Reads what is there from a pipe without waiting: the bytes read, 0 at its end, -1 when
// nothing is there now.
long readPipe(int fd, char* buffer, std::size_t size);

// Writes what fits into a pipe without waiting: the bytes written, kPipeFull when it has no
// room now, kPipeBroken when its reader has gone (or the write failed otherwise).
inline constexpr long kPipeFull = -1;
inline constexpr long kPipeBroken = -2;
long writePipe(int fd, const char* data, std::size_t size);

enum class WaitEvent : std::uint8_t { none = 0, readable = 1, hungUp = 2 };

// Waits until one of `fds` (-1 entries are skipped) is readable or hung up, or `timeoutMs`
// passes (-1: no limit). `events` gets one entry per descriptor. False on a failure of the
// wait itself.
bool waitAnyReadable(const std::vector<int>& fds, int timeoutMs, std::vector<WaitEvent>& events);

// The same, and also until one of `writeFds` has room (`readable` in `writeEvents` then) or
// has lost its reader (`hungUp`).
bool waitAny(const std::vector<int>& fds, const std::vector<int>& writeFds, int timeoutMs,
             std::vector<WaitEvent>& events, std::vector<WaitEvent>& writeEvents);

}  // namespace platform
