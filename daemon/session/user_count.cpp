// User counting under the user table's lock, shared by every connection thread.
#include "daemon/session/user_count.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/session/message_queue.h"
#include "daemon/settings/settings.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

// Shared by every connection thread; changed and read only under `mutex`.
struct SharedCounters {
    std::mutex mutex;
    std::uint32_t userCount = 0;   // connections served now
    std::uint32_t lastSerial = 0;  // the serial number handed out last
};

SharedCounters& counters() {
    static SharedCounters shared;
    return shared;
}

}  // namespace

std::uint32_t currentUserCount() {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    return shared.userCount;
}

// Only the test is locked, not the decision: two clients that arrive together may both
// pass when one place is left.
bool tooManyUsers() {
    const std::uint32_t maxUsers = serverSettings().maxUsers;
    return maxUsers != 0 && currentUserCount() >= maxUsers;
}

namespace {

constexpr const char* kSerialApplication = "velmorad";
constexpr const char* kSerialKey = "ulThreadNum";
// A node takes this many numbers of the shared counter with one statement and hands them out
// itself, so the database sees one write per block, not per connection. The rest of a block
// is skipped when the node stops, as with a database sequence's cache.
constexpr std::uint32_t kSerialBlock = 32;

// The numbers from `next` up to (not including) `end` belong to this node.
struct SerialBlock {
    std::mutex mutex;
    std::condition_variable taken;
    std::uint32_t next = 0;
    std::uint32_t end = 0;
    bool taking = false;  // one connection is asking the database for a block
};

SerialBlock& serialBlock() {
    static SerialBlock block;
    return block;
}

std::optional<std::uint32_t> takeBlock(const std::string& profilePath) {
    const platform::Profile profile = platform::openProfile(profilePath);
    if (!profile) return std::nullopt;
    return platform::profileNextCount(*profile, kSerialApplication, kSerialKey, kSerialBlock);
}

// The next number of the counter that every node of a profile database shares, or nothing
// when the database cannot give one now. A connection that finds another asking for a block
// waits for that answer rather than asking again, so an unreachable database costs each
// connection one bounded wait at most.
std::optional<std::uint32_t> nextSharedSerial(const std::string& profilePath) {
    SerialBlock& block = serialBlock();
    std::unique_lock lock(block.mutex);
    if (block.next != block.end) return block.next++;
    if (block.taking) {
        block.taken.wait(lock, [&block] { return !block.taking; });
        if (block.next != block.end) return block.next++;
        return std::nullopt;  // that request failed; the next connection asks again
    }
    block.taking = true;
    lock.unlock();
    const std::optional<std::uint32_t> last = takeBlock(profilePath);
    lock.lock();
    block.taking = false;
    if (last) {
        block.next = *last - kSerialBlock + 1;  // wraps like the counter itself
        block.end = *last + 1;
    }
    block.taken.notify_all();
    if (!last) return std::nullopt;
    return block.next++;
}

}  // namespace

void countConnection(Connection& connection) {
    const ServerSettings& settings = serverSettings();
    // With a profile database the number comes from the node's block of the shared counter,
    // outside the lock; while the database is away and the block is used up, the node goes
    // on counting from the last number it handed out.
    const std::optional<std::uint32_t> sharedSerial =
        platform::isSharedProfile(settings.iniPath) ? nextSharedSerial(settings.iniPath) : std::nullopt;
    SharedCounters& shared = counters();
    {
        const std::lock_guard lock(shared.mutex);
        ++shared.userCount;
        connection.serial = sharedSerial ? (shared.lastSerial = *sharedSerial) : ++shared.lastSerial;
    }
    postMessage({MessageKind::userCountChanged});
}

void uncountConnection() {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    --shared.userCount;
}

void startSerialsAfter(std::uint32_t serial) {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    shared.lastSerial = serial;
}

std::uint32_t lastSerial() {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    return shared.lastSerial;
}

}  // namespace velmora
