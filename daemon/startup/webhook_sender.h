// The helper process's webhook thread: POSTs each event's JSON to the webhooks that follow
// it, one at a time, with bounded retries.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/settings/event_settings.h"

namespace velmora {

// Each URL is tried this many times at most; the waits between tries double from the first.
inline constexpr std::uint32_t kWebhookAttempts = 3;
inline constexpr std::uint32_t kWebhookFirstRetryMs = 1000;

// Starts the thread; `socket` takes its reports. False when it could not be started.
bool startWebhookSender(int socket, const EventSettings& settings);

// Queues the POSTs of one event: its JSON line to every webhook that follows `kind`. An event
// that finds the queue full is reported as dropped. `serial` begins the log lines.
void queueWebhooks(EventKind kind, const std::string& json, const std::string& serial);

}  // namespace velmora
