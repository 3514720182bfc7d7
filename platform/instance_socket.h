// The pieces of the single-instance protocol: a lock file held by the running instance for
// its life, and an AF_UNIX stream socket on which it takes one-byte requests from second
// starts, a descriptor travelling with a request when one is handed over (SCM_RIGHTS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace platform {

struct RunDirectory {
    std::string path;     // without a trailing "/"
    std::string problem;  // empty when the directory may be used, else why not
};

enum class RunDirectoryUse { serve, lookOnly };

// The account the instance serves as (--user), when root starts it for another; by default
// this process's own user. It owns the private run directory and the lock file, and its
// peers are trusted on the request socket.
void setInstanceOwner(uid_t owner);

// VELMORAD_RUNDIR, else $XDG_RUNTIME_DIR, else the private directory "velmorad-<uid>" in
// $TMPDIR (an absolute one) or /tmp, made with mode 0700 when missing. That one must be a
// directory (not a link) of this user's, closed to others. `lookOnly` names it and makes
// nothing.
RunDirectory runDirectory(RunDirectoryUse use = RunDirectoryUse::serve);

// True when a running instance holds the lock file at `path`. Creates nothing.
bool instanceHoldsLock(const std::string& path);

enum class LockResult { acquired, heldByOther, failed };

// Takes the exclusive lock of `path` (created when missing) without waiting. On
// `acquired`, `fd` holds the lock until the process ends.
LockResult lockInstance(const std::string& path, int& fd);

// A listening AF_UNIX socket at `path`; a leftover file of an earlier run is replaced.
int listenControlSocket(const std::string& path);

// True when the peer of an AF_UNIX connection runs as this process's user, as the instance's
// owner or as root.
bool peerIsTrusted(int socket);

// A connection to the control socket at `path`, or -1.
int connectControlSocket(const std::string& path);

// One request byte, with `descriptor` attached unless it is -1.
bool sendRequest(int socket, char request, int descriptor);

// One request byte and the descriptor that came with it (-1 when none), waiting at most
// `timeoutMs`.
bool receiveRequest(int socket, char& request, int& descriptor, std::uint32_t timeoutMs);

// One answer byte each way.
bool sendAnswer(int socket, char answer);
bool receiveAnswer(int socket, char& answer, std::uint32_t timeoutMs);

// A text after a request or as an answer. sendText writes it whole; receiveLine reads up to
// and without a line end, receiveText up to the peer's end; both give up after `limit` bytes
// or when nothing comes for `timeoutMs`.
bool sendText(int socket, const std::string& text);
bool receiveLine(int socket, std::string& line, std::size_t limit, std::uint32_t timeoutMs);
bool receiveText(int socket, std::string& text, std::size_t limit, std::uint32_t timeoutMs);

void removeFile(const std::string& path);

}  // namespace platform
