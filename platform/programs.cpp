#include "platform/programs.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace platform {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

bool makePipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    return true;
}

// The parts of a spawn that must be freed whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A process group of its own, so a time-out ends everything the program started; no blocked
// signal and no ignored one is passed on (the helper ignores several).
void setAttributes(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&reset, signal);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &reset);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Niceness belongs to a thread on Linux, and a new process starts with its creator's. Spawning
// from a short-lived thread that has first lowered its own priority gives the program the lower
// priority from its first instruction: its exec and its dynamic loading, most of what a short
// program costs, no longer compete at full weight with the clients. A setpriority once the spawn
// has returned comes after all that. Raising a priority again needs a privilege the helper may
// not have, hence a thread of its own rather than the helper's.
int spawnWithNiceness(pid_t& pid, const char* path, const SpawnSetup& setup, char* const arguments[],
                      char* const environment[], int niceness) {
    const auto spawn = [&] { return ::posix_spawn(&pid, path, &setup.actions, &setup.attributes, arguments, environment); };
    if (niceness == 0) return spawn();
    int result = 0;
    try {
        std::thread spawner([&] {
            errno = 0;
            const int current = ::getpriority(PRIO_PROCESS, 0);  // 0: the calling thread
            if (errno == 0) ::setpriority(PRIO_PROCESS, 0, current + niceness);
            result = spawn();
        });
        spawner.join();
    } catch (const std::system_error&) {
        // No thread to be had: the program still runs, at the lower priority once it is started.
        result = spawn();
        if (result == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), niceness);
    }
    return result;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (const std::string& text : texts) list.push_back(const_cast<char*>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

}  // namespace

bool startProgram(const ProgramStart& start, RunningProgram& program) {
    if (start.arguments.empty()) return false;
    Pipe input, output, errors;
    if ((start.input < 0 && !makePipe(input)) || !makePipe(output) || !makePipe(errors)) return false;
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, start.input >= 0 ? start.input : input.read.get(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, errors.write.get(), 2);
    // Nothing of the helper's own reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    setAttributes(setup.attributes);
    const std::vector<char*> arguments = pointers(start.arguments);
    const std::vector<char*> environment = pointers(start.environment);
    pid_t pid = -1;
    if (spawnWithNiceness(pid, arguments[0], setup, arguments.data(), environment.data(), start.niceness) != 0) return false;
    program.pid = pid;
    program.exitWatch.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!program.exitWatch.valid()) {
        ::kill(-pid, SIGKILL);
        reapProgram(program);
        return false;
    }
    program.input = std::move(input.write);
    program.output = std::move(output.read);
    program.errors = std::move(errors.read);
    for (const int fd : {program.input.get(), program.output.get(), program.errors.get()})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void killProgram(const RunningProgram& program) {
    if (program.pid > 0) ::kill(-program.pid, SIGKILL);
}

int reapProgram(RunningProgram& program) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(program.pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    program.pid = -1;
    program.exitWatch.reset();
    if (done < 0) return -SIGKILL;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

long readPipe(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? -1 : 0;
    }
}

long writePipe(int fd, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? kPipeFull : kPipeBroken;
    }
}

bool waitAny(const std::vector<int>& fds, const std::vector<int>& writeFds, int timeoutMs,
             std::vector<WaitEvent>& events, std::vector<WaitEvent>& writeEvents) {
    std::vector<pollfd> polled;
    for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
    for (const int fd : writeFds) polled.push_back({fd, POLLOUT, 0});
    int ready;
    do {
        ready = ::poll(polled.data(), polled.size(), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    events.assign(fds.size(), WaitEvent::none);
    writeEvents.assign(writeFds.size(), WaitEvent::none);
    if (ready < 0) return false;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        WaitEvent& event = i < fds.size() ? events[i] : writeEvents[i - fds.size()];
        if (polled[i].revents & (POLLIN | POLLOUT)) event = WaitEvent::readable;
        else if (polled[i].revents & (POLLHUP | POLLERR | POLLNVAL)) event = WaitEvent::hungUp;
    }
    return true;
}

bool waitAnyReadable(const std::vector<int>& fds, int timeoutMs, std::vector<WaitEvent>& events) {
    std::vector<WaitEvent> none;
    return waitAny(fds, {}, timeoutMs, events, none);
}

}  // namespace platform
