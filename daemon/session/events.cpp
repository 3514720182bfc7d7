#include "daemon/session/events.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "daemon/session/event_packets.h"
#include "daemon/session/log_record.h"
#include "daemon/session/metrics.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_table.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/drives.h"
#include "platform/helper_process.h"
#include "platform/net_address.h"
#include "platform/threads.h"

namespace velmora {

namespace {

// A check whose helper has not answered this long after the check's own time-out is taken as
// not run: the helper kills the program at the time-out, so only a helper in trouble is late.
constexpr std::uint64_t kCheckGraceMs = 5000;

// Events wait this long in the daemon and go to the helper together, one packet for many: on
// a busy server the helper (and what it feeds) then wakes once per batch rather than once per
// event, and a burst no longer meets the few packets a local socket's queue holds. A batch is
// bounded by the largest packet; an event that finds it full is dropped and counted.
constexpr std::uint64_t kEventGatherMs = 20;
constexpr std::size_t kMaxBatch = platform::kMaxPacket;

// The daemon's end of the helper's socket: set once at start-up, before any connection.
int helperSocket = -1;
std::atomic<bool> helperGone{false};
std::atomic<std::uint64_t> droppedTotal{0};
std::atomic<std::uint64_t> nextCheckId{1};

// Checks waiting for their result, by number. Each waiting connection owns its entry.
struct WaitingCheck {
    bool answered = false;
    CheckEnd end = CheckEnd::notRun;
};
std::mutex checksMutex;
std::condition_variable checksAnswered;
std::map<std::uint64_t, WaitingCheck*> waitingChecks;

// Events gathered for the next batch: a connection thread adds, the batch thread sends.
std::mutex batchMutex;
std::condition_variable batchStarted;
std::string batch;

std::string hostPathOf(const std::string& realPath) {
    std::string platformPath = realPath;
    toPlatformPath(platformPath);
    return platform::toHostPath(platform::driveMap(), platformPath).value_or(std::string());
}

// The path as the client sees it: the real path without the user's root.
std::string clientPathOf(const Connection& connection, const std::string& realPath) {
    if (!connection.root.empty() && realPath.compare(0, connection.root.size(), connection.root) == 0) {
        const std::string rest = realPath.substr(connection.root.size());
        return rest.empty() ? "/" : rest;
    }
    return realPath;
}

std::string utcTimeText() {
    const platform::DateTime t = platform::utcFromUnixTime(platform::unixSeconds());
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hours, t.minutes,
                  t.seconds);
    return text;
}

void addText(EventPacket& packet, const char* name, std::string value) {
    packet.fields.push_back({name, std::move(value), platform::JsonKind::text});
}
void addNumber(EventPacket& packet, const char* name, std::uint64_t value) {
    packet.fields.push_back({name, std::to_string(value), platform::JsonKind::number});
}
void addFlag(EventPacket& packet, const char* name, bool value) {
    packet.fields.push_back({name, value ? "true" : "false", platform::JsonKind::boolean});
}

EventPacket eventPacket(const Connection& connection, std::string_view name, const EventDetails& details) {
    EventPacket packet;
    packet.name = std::string(name);
    addText(packet, "event", packet.name);
    addText(packet, "time", utcTimeText());
    addText(packet, "node", serverSettings().hostName);
    addNumber(packet, "session", connection.serial);
    addText(packet, "user", details.user ? *details.user : connection.userIndex >= 0 ? userName(connection.userIndex)
                                                                                      : std::string());
    addText(packet, "client", platform::addressText(connection.peerAddress));
    addFlag(packet, "tls", static_cast<bool>(connection.controlTls));
    if (!details.path.empty()) {
        addText(packet, "path", clientPathOf(connection, details.path));
        addText(packet, "host_path", hostPathOf(details.path));
    }
    if (!details.toPath.empty()) {
        addText(packet, "to_path", clientPathOf(connection, details.toPath));
        addText(packet, "to_host_path", hostPathOf(details.toPath));
    }
    addNumber(packet, "bytes", details.bytes);
    addNumber(packet, "duration_ms", details.durationMs);
    if (details.replaced) addFlag(packet, "replaced", *details.replaced);
    return packet;
}

void countDropped(std::string_view name) {
    countMetric(metrics().eventsDropped);
    const std::uint64_t total = droppedTotal.fetch_add(1, std::memory_order_relaxed) + 1;
    writeCommandLog("Event queue full: " + oneLine(name) + " event dropped (" + std::to_string(total) +
                    " dropped since start)\r\n");
}

// "EVENT PROGRAM" from the helper: a feed that could take no more lines.
void countFeedDropped(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return;
    countMetric(metrics().eventsDropped);
    const std::uint64_t total = droppedTotal.fetch_add(1, std::memory_order_relaxed) + 1;
    writeCommandLog("Event feed " + oneLine(text.substr(blank + 1)) + " full: " + oneLine(text.substr(0, blank)) +
                    " event dropped (" + std::to_string(total) + " dropped since start)\r\n");
}

void countFed(std::string_view text) {
    std::uint64_t count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    countMetric(metrics().eventsFed, count);
}

void answerCheck(std::string_view packet) {
    std::uint64_t id = 0;
    CheckEnd end = CheckEnd::notRun;
    if (!decodeResult(packet, id, end)) return;
    const std::lock_guard lock(checksMutex);
    const auto found = waitingChecks.find(id);
    if (found == waitingChecks.end()) return;  // its connection stopped waiting
    found->second->answered = true;
    found->second->end = end;
    checksAnswered.notify_all();
}

void takeReport(std::string_view packet) {
    const std::string_view text = packet.substr(1);
    switch (packet.front()) {
        case kPacketOutput:
            if (serverSettings().commandLogLevel >= 1) writeCommandLog(oneLine(text) + "\r\n");
            break;
        case kPacketFailed:
            countMetric(metrics().eventsFailed);
            writeCommandLog(oneLine(text) + "\r\n");
            break;
        case kPacketRan: countMetric(metrics().eventsRun); break;
        case kPacketDropped: countDropped(text); break;
        case kPacketFeedFull: countFeedDropped(text); break;
        case kPacketFed: countFed(text); break;
        case kPacketResult: answerCheck(packet); break;
        default: break;
    }
}

// The helper's reports, until it is gone; then every waiting check is let go.
void readReports() {
    std::string packet;
    while (platform::receivePacket(helperSocket, packet, true) == platform::PacketReceive::packet) {
        if (!packet.empty()) takeReport(packet);
    }
    helperGone = true;
    writeCommandLog("Event helper process ended: events are dropped and uploads refused\r\n");
    const std::lock_guard lock(checksMutex);
    checksAnswered.notify_all();
}

// Sends each batch once its first event has waited kEventGatherMs. Waiting on the socket is
// this thread's alone: no connection thread waits for the helper.
void sendBatches() {
    std::string sending;
    for (;;) {
        {
            std::unique_lock lock(batchMutex);
            batchStarted.wait(lock, [] { return !batch.empty(); });
        }
        platform::sleepMilliseconds(kEventGatherMs);
        {
            const std::lock_guard lock(batchMutex);
            sending.swap(batch);
            batch.clear();
        }
        if (helperGone || platform::sendPacket(helperSocket, sending, -1, true) != platform::PacketSend::sent) {
            std::vector<std::string_view> packets;
            splitBatch(sending, packets);
            EventPacket event;
            for (const std::string_view packet : packets)
                countDropped(decodeEventPacket(packet, event) ? event.name : std::string("unknown"));
        }
        sending.clear();
    }
}

UploadVerdict verdictOf(CheckEnd end) {
    switch (end) {
        case CheckEnd::passed: return UploadVerdict::passed;
        case CheckEnd::refused: return UploadVerdict::refused;
        case CheckEnd::timedOut: return UploadVerdict::timedOut;
        case CheckEnd::notRun: break;
    }
    return UploadVerdict::notRun;
}

}  // namespace

void emitEvent(const Connection& connection, EventKind kind, const EventDetails& details) {
    const EventSettings& settings = serverSettings().events;
    if (helperSocket < 0 || !(settings.followed() & kindBit(kind))) return;
    const std::string_view name = eventKindName(kind);
    const std::string packet = encodeEventPacket(eventPacket(connection, name, details));
    {
        const std::lock_guard lock(batchMutex);
        // The batch's letter and this packet's length come on top of its text.
        if (!helperGone && batch.size() + packet.size() + 1 + 12 <= kMaxBatch) {
            if (batch.empty()) batchStarted.notify_one();
            appendToBatch(batch, packet);
            return;
        }
    }
    countDropped(name);
}

UploadVerdict checkUpload(const Connection& connection, int fd, const EventDetails& details) {
    const EventSettings& settings = serverSettings().events;
    if (settings.uploadCheck.empty()) return UploadVerdict::passed;
    const platform::UniqueFd readOnly(platform::reopenForReading(fd));
    if (helperSocket < 0 || helperGone || !readOnly.valid()) return UploadVerdict::notRun;
    EventPacket packet = eventPacket(connection, "upload-check", details);
    packet.type = kPacketCheck;
    packet.id = nextCheckId.fetch_add(1, std::memory_order_relaxed);
    WaitingCheck waiting;
    std::unique_lock lock(checksMutex);
    waitingChecks[packet.id] = &waiting;
    lock.unlock();
    const bool sent = platform::sendPacket(helperSocket, encodeEventPacket(packet), readOnly.get()) ==
                      platform::PacketSend::sent;
    lock.lock();
    if (sent) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(settings.checkTimeoutSeconds * 1000ULL + kCheckGraceMs);
        checksAnswered.wait_until(lock, deadline, [&] { return waiting.answered || helperGone; });
    }
    waitingChecks.erase(packet.id);
    return waiting.answered ? verdictOf(waiting.end) : UploadVerdict::notRun;
}

void attachEventHelper(platform::UniqueFd socket) {
    helperSocket = socket.release();  // kept for the process's life: connection threads may send until its end
}

bool startEventReports() {
    return helperSocket < 0 || (platform::startDetachedThread(readReports, platform::kHelperThreadStack) &&
                                platform::startDetachedThread(sendBatches, platform::kHelperThreadStack));
}

}  // namespace velmora
