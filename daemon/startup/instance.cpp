// One running instance per run directory: the lock, the request socket, a second start's request.
#include "daemon/startup/instance.h"

#include <chrono>

#include "daemon/session/live_sessions.h"
#include "daemon/session/message_queue.h"
#include "platform/console.h"
#include "platform/instance_socket.h"
#include "platform/socket.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

constexpr char kLockFile[] = "/velmorad.lock";
constexpr char kQuit = 'q';
constexpr char kFront = 'f';
constexpr char kSocket = 's';
constexpr char kDone = 'k';
constexpr char kSessions = 'l';  // answered with the sessions as JSON (velmadm sessions)
constexpr char kKick = 'x';      // a line "serial N" or "user NAME" follows (velmadm kick)
constexpr std::size_t kKickLineMax = 300;
constexpr std::uint32_t kRequestWaitMs = 2000;      // a connected client must send at once
constexpr auto kReachWait = std::chrono::seconds(10);  // a first start still initialising
constexpr std::uint32_t kAnswerWaitMs = 10000;
constexpr unsigned kRetryMs = 50;

int controlSocket = -1;
int lockFd = -1;  // held for the process's life, released only at the very end

Message requestMessage(char request, int descriptor, int requester) {
    Message message;
    message.requester = requester;
    if (request == kQuit) {
        message.kind = MessageKind::close;
        message.reason = "asked to by velmorad -q";
    } else if (request == kSocket) {
        message.kind = MessageKind::takeSocket;
        message.socket = descriptor;
    } else {
        message.kind = MessageKind::comeToFront;
    }
    return message;
}

// "serial N" or "user NAME": the sessions it ended.
std::size_t kickRequested(const std::string& line) {
    if (line.rfind("user ", 0) == 0) return kickUser(line.substr(5));
    if (line.rfind("serial ", 0) != 0) return 0;
    const std::string digits = line.substr(7);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long long serial = std::stoull(digits);
    return serial > UINT32_MAX ? 0 : kickSerial(static_cast<std::uint32_t>(serial));
}

void takeRequest(int clientSocket) {
    platform::UniqueFd client(clientSocket);
    char request = 0;
    int received = -1;
    // SECURITY: only the daemon's own user (or root) may close it, hand it a connection, or
    // list and end its sessions, even where the socket's mode has been loosened by mistake.
    // Guarded by test_daemon_startup.py::test_a_loosened_request_socket_still_answers_no_other_user.
    const bool taken = platform::peerIsTrusted(client.get()) &&
                       platform::receiveRequest(client.get(), request, received, kRequestWaitMs);
    platform::UniqueFd descriptor(received);
    if (!taken) return;
    // The operator's requests are answered here, without the main thread.
    if (request == kSessions) {
        platform::sendText(client.get(), sessionsJson());
        return;
    }
    if (request == kKick) {
        std::string line;
        if (platform::receiveLine(client.get(), line, kKickLineMax, kRequestWaitMs))
            platform::sendText(client.get(), std::to_string(kickRequested(line)) + "\n");
        return;
    }
    if (request != kQuit && request != kFront && request != kSocket) return;
    // A descriptor that came with another request than kSocket is closed here.
    postMessage(requestMessage(request, request == kSocket ? descriptor.release() : -1, client.release()));
}

void requestThread(int listening) {
    for (;;) {
        const int client = platform::acceptConnection(listening);
        if (client >= 0)
            takeRequest(client);
        else if (client == platform::kAcceptShortage)
            platform::sleepMilliseconds(kRetryMs);
        else
            return;
    }
}

int connectWithinDeadline(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kReachWait;
    for (;;) {
        const int fd = platform::connectControlSocket(path);
        if (fd >= 0 || std::chrono::steady_clock::now() >= deadline) return fd;
        platform::sleepMilliseconds(kRetryMs);
    }
}

}  // namespace

InstancePaths instancePaths() {
    const platform::RunDirectory run = platform::runDirectory();
    const std::string& dir = run.path;
    return {dir + kLockFile, dir + "/velmorad.sock", dir + "/velmorad.status", dir, run.problem};
}

std::string runDirectoryWithoutInstance() {
    const std::string dir = platform::runDirectory(platform::RunDirectoryUse::lookOnly).path;
    return platform::instanceHoldsLock(dir + kLockFile) ? std::string() : dir;
}

InstanceRole claimInstance(const InstancePaths& paths) {
    if (!paths.problem.empty()) return InstanceRole::noRunDirectory;
    switch (platform::lockInstance(paths.lockPath, lockFd)) {
        case platform::LockResult::acquired: return InstanceRole::first;
        case platform::LockResult::heldByOther: return InstanceRole::second;
        default: return InstanceRole::noRunDirectory;
    }
}

bool acceptInstanceRequests(const InstancePaths& paths) {
    controlSocket = platform::listenControlSocket(paths.socketPath);
    if (controlSocket < 0) return false;
    const int listening = controlSocket;
    return platform::startDetachedThread([listening] { requestThread(listening); }, platform::kHelperThreadStack);
}

void stopInstanceRequests(const InstancePaths& paths) {
    if (controlSocket >= 0) platform::removeFile(paths.socketPath);
}

void releaseInstance() {
    platform::closeSocket(lockFd);
    lockFd = -1;
}

void answerRequest(int requester) {
    if (requester < 0) return;
    platform::sendAnswer(requester, kDone);
    platform::closeSocket(requester);
}

int sendToRunningInstance(const InstancePaths& paths, const StartOptions& options) {
    const platform::UniqueFd fd(connectWithinDeadline(paths.socketPath));
    // SECURITY: connect() follows a link planted in place of the socket; whoever answers
    // there must be the daemon's own user (or root) before it gets a request, let alone a
    // connection to serve. Guarded by
    // test_hardening.py::test_second_start_hands_nothing_to_another_users_socket.
    if (fd.valid() && !platform::peerIsTrusted(fd.get())) {
        platform::consoleWriteError("velmorad: " + paths.socketPath + " is served by another user\n");
        return 1;
    }
    if (!fd.valid()) {
        platform::consoleWriteError("velmorad: another instance holds " + paths.lockPath +
                                    " but does not answer on " + paths.socketPath + "\n");
        return 1;
    }
    bool sent = false;
    if (options.handedSocket >= 0) {
        // A number that is no open descriptor still goes over, without one: the running
        // instance then fails on it as on any dead connection.
        sent = platform::sendRequest(fd.get(), kSocket, options.handedSocket) ||
               platform::sendRequest(fd.get(), kSocket, -1);
    } else {
        sent = platform::sendRequest(fd.get(), options.quitRequest ? kQuit : kFront, -1);
    }
    char answer = 0;
    const bool answered = sent && platform::receiveAnswer(fd.get(), answer, kAnswerWaitMs) && answer == kDone;
    if (!answered) {
        platform::consoleWriteError("velmorad: the running instance did not answer the request\n");
        return 1;
    }
    return 0;
}

}  // namespace velmora
