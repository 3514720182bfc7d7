/*
 * Translates event kinds to and from their text names through one table, and merges the kinds that
 * the configured hooks follow into one bit set.
 */
#include "daemon/settings/event_settings.h"

#include <array>

namespace velmora {

namespace {

// Indexed by the EventKind value, so the order must match the enum: remove is 2 and reads
// "delete".
constexpr std::array<std::string_view, kEventKindCount> kKindNames = {
    "upload", "download", "delete", "rename", "mkdir", "rmdir", "login", "login-failed", "logout", "ban",
};

}  // namespace

std::string_view eventKindName(EventKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<EventKind> eventKindNamed(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<EventKind>(i);
    return std::nullopt;
}

EventKinds EventSettings::followed() const {
    EventKinds kinds = 0;
    for (const EventProgram& program : programs) kinds |= program.kinds;
    for (const EventFeed& feed : feeds) kinds |= feed.kinds;
    for (const EventWebhook& webhook : webhooks) kinds |= webhook.kinds;
    return kinds;
}

}  // namespace velmora
