// The second half of STOR, STOU and APPE: receiving into the file, committing or discarding it.
#include <memory>

#include "daemon/session/control_input.h"
#include "daemon/session/events.h"
#include "daemon/session/live_sessions.h"
#include "daemon/session/metrics.h"
#include "daemon/session/replies.h"
#include "daemon/session/transfer_log.h"
#include "daemon/session/transfer_pacer.h"
#include "daemon/settings/settings.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/disk_floor.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/transfer_path.h"
#include "daemon/users/disk_quota.h"
#include "daemon/users/user_table.h"
#include "platform/clock.h"
#include "platform/data_io.h"
#include "platform/data_stream.h"
#include "platform/file_io.h"

namespace velmora {

namespace {

// Uploads are received in blocks of up to this size: few system calls per byte, and the
// free space can fall at most one block below the floor. (Measured with curl into tmpfs, 1 MiB
// blocks took 1 GiB 9 % faster than 256 KiB ones in one run, 256 KiB ones 19 % faster than
// 64 KiB ones in another.)
constexpr std::size_t kReceiveBlock = 64 * kDataBuffer;
// The first bytes of an upload, up to this many, come through a buffer this size, under the
// allocator's threshold for mapped blocks: a small upload costs no mapping of a larger one.
constexpr std::size_t kFirstBlock = 4 * kDataBuffer;

enum class UploadEnd { complete, diskFull, quotaExceeded, writeFailed, receiveFailed, clientGone, aborted };

struct Upload {
    UploadEnd end = UploadEnd::complete;
    std::uint64_t bytes = 0;
};

// A file system whose free space cannot be queried does not stop the upload; a write that
// finds it full still does.
bool roomLeft(int file) {
    std::uint64_t unitBytes = 0;
    std::uint64_t availableUnits = 0;
    if (!platform::queryFreeSpace(file, unitBytes, availableUnits)) return true;
    return roomAboveFloor(availableUnits, serverSettings().minFreeBytes, unitBytes);
}

// A client killed mid-upload closes both its connections at once, yet the kernel may send
// the data connection's end first and the control connection's a moment later (the closes
// of a dying process run deferred, in reverse order, and a busy machine stretches the gap):
// this long the control connection is given to show its end before an upload that changes an
// existing file is taken as complete. Only those pay it: a new file cut short is no worse than
// any partial upload, but a replaced or appended one would lose the bytes it had.
constexpr std::uint32_t kCloseSettleMs = 50;

// A receive that returns nothing is the client's end of the file, unless the client has
// gone altogether (closed or reset its control connection, with or without a command still
// unread): an upload nobody waits to see confirmed is not taken as complete, and the file is
// left as it was, as after a 426.
UploadEnd endOfData(const Connection& connection, bool changesExistingFile) {
    if (sessionKicked(connection)) return UploadEnd::clientGone;
    return platform::peerHasClosed(connection.ctrlSocket, changesExistingFile ? kCloseSettleMs : 0)
               ? UploadEnd::clientGone
               : UploadEnd::complete;
}

// One block from the data connection into the file, through a buffer. Not spliced through a
// pipe inside the kernel: measured with curl, splice cost the server more CPU per GiB than a
// receive and a write, and uploads were slower (bench/README.md, "uploads without splice").
class BlockReceiver {
public:
    // At most `limit` bytes (a paced upload's slice), never more than a block.
    platform::ReceiveResult receive(platform::DataStream& stream, int file, std::size_t& count, std::uint64_t limit) {
        std::size_t most = limit < kReceiveBlock ? static_cast<std::size_t>(limit) : kReceiveBlock;
        if (received_ < kFirstBlock && most > kFirstBlock - received_) most = kFirstBlock - received_;
        if (bufferSize_ < most) {
            buffer_ = std::make_unique_for_overwrite<char[]>(most);
            bufferSize_ = most;
        }
        count = 0;
        const std::int64_t received = platform::streamReceive(stream, buffer_.get(), most);
        if (received == 0) return platform::ReceiveResult::peerClosed;
        if (received < 0) return platform::ReceiveResult::receiveFailed;
        switch (platform::writeFileBlock(file, buffer_.get(), static_cast<std::size_t>(received))) {
            case platform::WriteResult::written: break;
            case platform::WriteResult::noSpace: return platform::ReceiveResult::noSpace;
            case platform::WriteResult::failed: return platform::ReceiveResult::writeFailed;
        }
        count = static_cast<std::size_t>(received);
        received_ += count;
        return platform::ReceiveResult::received;
    }

private:
    std::size_t received_ = 0;  // bytes of this upload so far
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = 0;
};

// The modern dialect waits for data and the control connection at once: ABOR ends the
// upload. Returns `complete` when data (or the data connection's end) can be received.
UploadEnd waitForData(Connection& connection, int dataSocket) {
    for (;;) {
        switch (platform::waitDataOrControl(dataSocket, false, watchedControlSocket(connection), connection.idleTimeoutMs)) {
            case platform::DataWait::ready: return UploadEnd::complete;
            case platform::DataWait::timedOut:
            case platform::DataWait::failed: return UploadEnd::receiveFailed;
            case platform::DataWait::control: break;
        }
        switch (takeControlInput(connection)) {
            case ControlEvent::none: break;
            case ControlEvent::abort: return UploadEnd::aborted;
            case ControlEvent::closed: return UploadEnd::clientGone;
        }
    }
}

// `allowance`: the bytes the user's quota lets the upload receive. A block that crosses it
// ends the upload (the block is written, then the whole upload is discarded with the rest).
Upload receiveInto(Connection& connection, platform::DataStream& stream, int file, bool changesExistingFile,
                   std::uint64_t allowance) {
    Upload upload;
    if (!roomLeft(file)) return {UploadEnd::diskFull, 0};
    BlockReceiver receiver;
    TransferPacer pacer(TransferDirection::upload, userLimits(connection.userIndex).uploadRate);
    // A protected upload is not watched: records read ahead wait inside the TLS layer, where
    // a wait on the socket would not see them.
    const bool watching = !serverSettings().classicDialect && !stream.tls;
    for (;;) {
        if (watching) {
            const UploadEnd waited = waitForData(connection, stream.socket);
            if (waited != UploadEnd::complete) return {waited, upload.bytes};
        }
        std::size_t count = 0;
        switch (receiver.receive(stream, file, count, pacer.slice())) {
            case platform::ReceiveResult::received: break;
            case platform::ReceiveResult::peerClosed: return {endOfData(connection, changesExistingFile), upload.bytes};
            // A receive error or time-out leaves the file's end unknown: the upload is not kept.
            case platform::ReceiveResult::receiveFailed: return {UploadEnd::receiveFailed, upload.bytes};
            case platform::ReceiveResult::noSpace: return {UploadEnd::diskFull, upload.bytes};
            case platform::ReceiveResult::writeFailed: return {UploadEnd::writeFailed, upload.bytes};
        }
        upload.bytes += count;
        noteTransferred(connection, upload.bytes);
        // An operator's kick ends the upload as a vanished client does: it is not kept.
        if (sessionKicked(connection)) return {UploadEnd::clientGone, upload.bytes};
        pacer.moved(count);
        if (upload.bytes > allowance) return {UploadEnd::quotaExceeded, upload.bytes};
        if (!roomLeft(file)) return {UploadEnd::diskFull, upload.bytes};
    }
}

std::uint64_t transferMs(const Connection& connection) {
    const std::uint64_t now = platform::steadyMilliseconds();
    return now > connection.transferStartMs ? now - connection.transferStartMs : 0;
}

// The 550 of an upload the check did not pass.
void replyUploadRefused(Connection& connection, UploadVerdict verdict) {
    switch (verdict) {
        case UploadVerdict::passed: break;
        case UploadVerdict::refused: sendReply(connection, 550, "Upload refused by the upload check."); break;
        case UploadVerdict::timedOut: sendReply(connection, 550, "Upload check timed out; upload refused."); break;
        case UploadVerdict::notRun: sendReply(connection, 550, "Upload check could not run; upload refused."); break;
    }
}

void replyStorageExceeded(Connection& connection) {
    sendReply(connection, 552, "Requested file action aborted. Exceeded storage allocation.");
}

// Refuses an upload the quota cannot take before any byte moves; true when it was refused.
bool refusedByQuota(Connection& connection, const UploadFile& file, UploadQuota& quota) {
    const std::int64_t kept = file.changed.valid() ? file.oldLength : 0;
    switch (planUploadQuota(connection.userIndex, file.previousLength, kept, file.createsFile(),
                            connection.transferSize, quota)) {
        case QuotaVerdict::fits: return false;
        case QuotaVerdict::noRoom: replyStorageExceeded(connection); return true;
        case QuotaVerdict::noFiles:
            sendReply(connection, 552, "Requested file action aborted. File limit reached.");
            return true;
    }
    return false;
}

void replyUploadEnd(Connection& connection, UploadFile& file, const Upload& upload, const TransferPath& path,
                    const UploadQuota& quota) {
    EventDetails details;
    details.path = path.real;
    details.bytes = upload.bytes;
    details.durationMs = transferMs(connection);
    details.replaced = file.changesExistingFile();
    // Data received whole counts only once the upload check passed it, and the 226 waits for
    // that: a client is never told of a file the check throws away.
    const UploadVerdict verdict = upload.end == UploadEnd::complete ? checkUpload(connection, file.fd(), details)
                                                                    : UploadVerdict::passed;
    if (verdict != UploadVerdict::passed) {
        file.discard();  // as for a failed transfer, before the reply
        countMetric(metrics().transferErrors);
        countMetric(metrics().uploadsRefused);
        replyUploadRefused(connection, verdict);
        return;
    }
    if (upload.end == UploadEnd::complete && file.commit(upload.bytes)) {
        countKeptUpload(connection.userIndex, quota, upload.bytes);
        connection.uploadFiles += 1;
        connection.uploadBytes += upload.bytes;
        countMetric(metrics().filesReceived);
        countMetric(metrics().bytesReceived, upload.bytes);
        connection.transferSize = upload.bytes;
        writeTransferLog(connection, path.platform, kTransferReceived);
        sendReply(connection, 226, "Transfer complete.");
        emitEvent(connection, EventKind::upload, details);
        return;
    }
    file.discard();  // before the reply: a client that reads it finds the disk as it was
    // An ABOR is the client's choice, not a failed transfer.
    if (upload.end != UploadEnd::aborted) countMetric(metrics().transferErrors);
    switch (upload.end) {
        case UploadEnd::aborted:
            replyAborted(connection);
            break;
        case UploadEnd::diskFull:
            sendReply(connection, 426, "Transfer aborted due to lack of disk space.");
            break;
        case UploadEnd::quotaExceeded:
            replyStorageExceeded(connection);
            break;
        case UploadEnd::receiveFailed:
        case UploadEnd::clientGone:
            sendReply(connection, 426, "Connection closed; transfer aborted.");
            break;
        case UploadEnd::complete:  // received whole, but it could not be put in place
        case UploadEnd::writeFailed:
            sendReply(connection, 451, "Requested action aborted. Local error in processing.");
            break;
    }
}

}  // namespace

void receiveFile(Connection& connection, UploadFile& file, const TransferPath& path) {
    UploadQuota quota;
    if (refusedByQuota(connection, file, quota)) return;  // the file's owner discards it
    platform::DataStream stream;
    if (!openDataConnection(connection, stream, true)) return;
    noteTransferStart(connection);
    const Upload upload = receiveInto(connection, stream, file.fd(), file.changesExistingFile(), quota.allowance);
    noteTransferEnd(connection);
    platform::closeDataStream(stream);  // the client sees the end of the data before the final reply
    replyUploadEnd(connection, file, upload, path, quota);
}

}  // namespace velmora
