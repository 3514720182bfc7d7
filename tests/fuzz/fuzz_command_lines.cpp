// The command-line gatherer and the dispatcher of a connection that is not logged in: chunks
// as a client might send them become lines, each line gets its replies. Lines hold no line
// end, never fill the buffer, and every reply is made of whole lines that each end in their
// own CR LF, whatever bytes the client sent.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/control/dispatcher.h"
#include "daemon/control/line_gatherer.h"
#include "daemon/session/user_log.h"
#include "daemon/users/login_guard.h"
#include "fuzz_check.h"

namespace {

// The replies sent since the last call: whole lines, each with one CR LF at its end only.
void checkReplies(int peer) {
    static std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    FUZZ_CHECK(pending.empty() || pending.size() >= 2);
    FUZZ_CHECK(pending.empty() || pending.compare(pending.size() - 2, 2, "\r\n") == 0);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == '\r') FUZZ_CHECK(i + 1 < pending.size() && pending[i + 1] == '\n');
        if (pending[i] == '\n') FUZZ_CHECK(i > 0 && pending[i - 1] == '\r');
    }
    pending.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    velmora::Connection connection;
    connection.ctrlSocket = ends[0];
    velmora::LineGatherer gatherer;
    std::string line;
    // Each chunk: one length byte, then that many bytes (what one receive returns).
    std::size_t pos = 0;
    bool open = true;
    while (open && pos < size && !gatherer.full()) {
        const std::size_t want = data[pos++] % 64 + 1;
        const std::size_t take = std::min({want, size - pos, gatherer.roomSize()});
        if (take == 0) break;
        std::copy(data + pos, data + pos + take, gatherer.room());
        pos += take;
        switch (velmora::takeChunk(gatherer, take, line)) {
            case velmora::Gathered::partial: break;
            case velmora::Gathered::loneLineFeed: open = false; break;
            case velmora::Gathered::line:
                FUZZ_CHECK(line.size() < velmora::kLineBuffer);
                FUZZ_CHECK(line.find('\0') == std::string::npos);
                FUZZ_CHECK(gatherer.held == 0);
                // Failed logins would make the next one wait: each line starts afresh.
                velmora::resetLoginGuard();
                open = velmora::dispatchCommand(connection, line) != 0;
                checkReplies(ends[1]);
                break;
        }
        FUZZ_CHECK(gatherer.held <= gatherer.buffer.size());
    }
    velmora::writeUserLog(connection);  // gives back a user a USER line may have counted
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
