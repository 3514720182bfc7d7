// Events of the daemon (an upload, a login, a ban...) handed to the helper process, which
// runs the programs and webhooks that follow them, and the check an upload passes before it
// counts. A connection thread never waits for an event: it is sent without waiting or
// dropped. It waits for an upload check only, on its own, with no lock held meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/session/connection.h"
#include "daemon/settings/event_settings.h"
#include "platform/unique_fd.h"

namespace velmora {

// What an event says beyond who and where from. Paths are real paths (daemon/users/paths.h);
// the event shows each as the client sees it and as it lies on the host.
struct EventDetails {
    std::string path;
    std::string toPath;                  // rename: the new name
    std::uint64_t bytes = 0;
    std::uint64_t durationMs = 0;
    std::optional<bool> replaced;        // upload: whether it took an existing file's place
    std::optional<std::string> user;     // instead of the connection's user (login-failed)
};

// Sends the event to the helper when a program or webhook follows its kind; nothing
// otherwise. Never waits: a helper that cannot take it now loses it, and the loss is logged
// and counted.
void emitEvent(const Connection& connection, EventKind kind, const EventDetails& details);

enum class UploadVerdict { passed, refused, timedOut, notRun };

// Runs the upload check on the received file open at `fd` and waits for its end: the file
// on its standard input, read-only. `passed` at once when no check is configured.
UploadVerdict checkUpload(const Connection& connection, int fd, const EventDetails& details);

// Start-up: the daemon's end of the helper's socket.
void attachEventHelper(platform::UniqueFd socket);

// Start-up, once the termination signals are routed (so the new thread blocks them too):
// starts the thread that takes the helper's reports (program output, run counts, check
// results). Nothing when no helper was attached.
bool startEventReports();

}  // namespace velmora
