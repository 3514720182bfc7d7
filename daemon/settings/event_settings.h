// What the administrator hooked to the daemon's events: programs, webhooks and the check
// every upload passes before it counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The events hooks follow.
enum class EventKind : std::uint8_t {
    upload, download, remove, rename, makeDirectory, removeDirectory, login, loginFailed, logout, ban,
};
inline constexpr std::size_t kEventKindCount = 10;

// A set of kinds, one bit each.
using EventKinds = std::uint32_t;
inline constexpr EventKinds kindBit(EventKind kind) { return EventKinds{1} << static_cast<unsigned>(kind); }

// The kind's name in the options, in the JSON and in VELMORA_EVENT: "upload", "download",
// "delete", "rename", "mkdir", "rmdir", "login", "login-failed", "logout", "ban".
std::string_view eventKindName(EventKind kind);
std::optional<EventKind> eventKindNamed(std::string_view name);

struct EventProgram {
    EventKinds kinds = 0;
    std::vector<std::string> arguments;  // the program's absolute path, then its arguments
};

// A program started once that reads one JSON line per event on its standard input.
using EventFeed = EventProgram;

struct EventWebhook {
    EventKinds kinds = 0;
    std::string url;
};

inline constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

struct EventSettings {
    std::vector<EventProgram> programs;       // --on-event
    std::vector<EventFeed> feeds;             // --event-feed
    std::vector<EventWebhook> webhooks;       // --webhook
    std::vector<std::string> uploadCheck;     // --upload-check; empty: none
    std::string webhookSecret;                // read from --webhook-secret-file; empty: unsigned
    std::uint32_t queueLength = 256;          // --event-queue: runs waiting for a place, and lines
                                              // waiting for each feed
    std::uint32_t programsAtOnce = 4;         // --event-programs
    std::uint32_t timeoutSeconds = 30;        // --event-timeout: each program or webhook
    std::uint32_t checkTimeoutSeconds = 60;   // --upload-check-timeout
    std::uint64_t hashLimit = 4 * kGiB;       // --hash-limit: the largest file HASH reads

    // True when any event has somewhere to go (the helper process is needed).
    bool hooked() const { return !programs.empty() || !feeds.empty() || !webhooks.empty() || !uploadCheck.empty(); }
    // The kinds some program, feed or webhook follows.
    EventKinds followed() const;
};

}  // namespace velmora
