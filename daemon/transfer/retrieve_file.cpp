// RETR: a file sent over the data connection, as it is (type I) or with CR LF line ends (type A).
#include <memory>
#include <utility>

#include "daemon/session/command_argument.h"
#include "daemon/session/control_channel.h"
#include "daemon/session/control_input.h"
#include "daemon/session/events.h"
#include "daemon/session/live_sessions.h"
#include "daemon/session/metrics.h"
#include "daemon/session/replies.h"
#include "daemon/session/transfer_log.h"
#include "daemon/session/transfer_pacer.h"
#include "daemon/settings/settings.h"
#include "daemon/transfer/ascii_convert.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/transfer_path.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "daemon/users/user_table.h"
#include "platform/data_io.h"
#include "platform/clock.h"
#include "platform/data_stream.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

// Converted bytes are gathered up to this many before one send.
constexpr std::size_t kAsciiSendBuffer = 8 * kDataBuffer;
// A file smaller than this goes out in one read and one send, its data ahead of the 150.
constexpr std::size_t kSmallFileBytes = 4 * kDataBuffer;

struct Download {
    platform::FileSendResult result = platform::FileSendResult::complete;
    std::uint64_t bytes = 0;  // bytes put on the wire
    bool aborted = false;     // ended by the client's ABOR
};

// The client spoke during the transfer: ABOR ends it, a closed control connection fails it,
// any other line waits for its end. True when the transfer goes on.
bool goesOnAfterControlInput(Connection& connection, Download& download) {
    switch (takeControlInput(connection)) {
        case ControlEvent::none: return true;
        case ControlEvent::abort: download.aborted = true; return false;
        case ControlEvent::closed: download.result = platform::FileSendResult::sendFailed; return false;
    }
    return false;
}

// Type I: the file goes from the page cache to the socket without passing through us, from
// its current position (a restart offset included), in the pacer's slices (a rate limit's
// size, or large ones without a limit), with the pacer's wait between them. The modern
// dialect watches the control connection meanwhile, for ABOR. A protected download is
// sealed by the kernel (kernel TLS) or through one large buffer, and is not watched: the TLS
// stream sends until the slice is done.
//
// When the replies are held (an unpaced download in the clear, see retrieveFile), the file's
// start is sent first: a small file is then all on its way before the 150 leaves, and the
// 150 and 226 go out together after the data connection's close.
Download sendImage(Connection& connection, platform::DataStream& stream, int file, std::uint64_t offset) {
    TransferPacer pacer(TransferDirection::download, userLimits(connection.userIndex).downloadRate);
    Download download;
    if (connection.holdReplies) {
        const auto buffer = std::make_unique_for_overwrite<char[]>(kSmallFileBytes);
        switch (platform::sendFileStart(stream.socket, file, offset, buffer.get(), kSmallFileBytes, download.bytes)) {
            case platform::FileStartResult::whole: noteTransferred(connection, download.bytes); return download;
            case platform::FileStartResult::sendFailed: download.result = platform::FileSendResult::sendFailed; return download;
            case platform::FileStartResult::readFailed: download.result = platform::FileSendResult::readFailed; return download;
            case platform::FileStartResult::more: break;
        }
        releaseReplies(connection);  // the 150 leads the rest of a larger file
    }
    const bool watching = !serverSettings().classicDialect && !stream.tls;
    for (;;) {
        const std::uint64_t slice = pacer.slice();
        const std::uint64_t before = download.bytes;
        download.result = watching ? platform::sendFileWatching(stream.socket, file, download.bytes,
                                                                watchedControlSocket(connection),
                                                                connection.idleTimeoutMs, slice)
                                   : platform::streamSendFile(stream, file, download.bytes, slice);
        const std::uint64_t moved = download.bytes - before;
        noteTransferred(connection, download.bytes);
        if (download.result == platform::FileSendResult::controlReady) {
            download.result = platform::FileSendResult::complete;
            if (!goesOnAfterControlInput(connection, download)) return download;
        } else if (download.result != platform::FileSendResult::complete || moved < slice) {
            return download;  // a failure, or the end of the file
        }
        if (sessionKicked(connection)) {
            download.result = platform::FileSendResult::sendFailed;
            return download;
        }
        pacer.moved(moved);
    }
}

// Sends a block of converted bytes; false when the transfer ends here.
bool sendBlock(Connection& connection, platform::DataStream& stream, const char* data, std::size_t length,
               Download& download) {
    if (serverSettings().classicDialect || stream.tls) {
        if (platform::streamSend(stream, data, length) < 0) {
            download.result = platform::FileSendResult::sendFailed;
            return false;
        }
        return true;
    }
    std::size_t done = 0;
    for (;;) {
        const int sent = platform::sendDataWatching(stream.socket, data, length, done, watchedControlSocket(connection),
                                                    connection.idleTimeoutMs);
        if (sent == 0) return true;
        if (sent < 0) {
            download.result = platform::FileSendResult::sendFailed;
            return false;
        }
        if (!goesOnAfterControlInput(connection, download)) return false;
    }
}

// Type A: the file is converted as one stream, so a CR LF cut by a block boundary stays
// one pair.
Download sendAscii(Connection& connection, platform::DataStream& stream, int file) {
    auto in = std::make_unique_for_overwrite<char[]>(kDataBuffer);
    auto out = std::make_unique_for_overwrite<char[]>(kAsciiSendBuffer);
    AsciiConverter converter;
    TransferPacer pacer(TransferDirection::download, userLimits(connection.userIndex).downloadRate);
    Download download;
    std::size_t held = 0;
    for (;;) {
        const std::int64_t read = platform::readFileBlock(file, in.get(), kDataBuffer);
        if (read < 0) return {platform::FileSendResult::readFailed, download.bytes, false};
        if (read > 0)
            held += convertToAscii(converter, in.get(), static_cast<std::size_t>(read), out.get() + held);
        const bool full = held + asciiBound(kDataBuffer) > kAsciiSendBuffer;
        if ((full || read == 0) && held > 0) {
            if (!sendBlock(connection, stream, out.get(), held, download)) return download;
            download.bytes += held;
            noteTransferred(connection, download.bytes);
            if (sessionKicked(connection)) return {platform::FileSendResult::sendFailed, download.bytes, false};
            pacer.moved(held);
            held = 0;
        }
        if (read == 0) return download;
    }
}

void replyDownloadEnd(Connection& connection, const Download& download, const TransferPath& path) {
    if (download.aborted) {
        replyAborted(connection);
        return;
    }
    switch (download.result) {
        case platform::FileSendResult::complete:
            connection.downloadFiles += 1;
            connection.downloadBytes += download.bytes;
            countMetric(metrics().filesSent);
            countMetric(metrics().bytesSent, download.bytes);
            connection.transferSize = download.bytes;
            writeTransferLog(connection, path.platform, kTransferSent);
            sendReply(connection, 226, "Transfer complete.");
            emitEvent(connection, EventKind::download,
                      {path.real, {}, download.bytes, platform::steadyMilliseconds() - connection.transferStartMs});
            break;
        case platform::FileSendResult::controlReady:  // never the end of a download
        case platform::FileSendResult::sendFailed:
            countMetric(metrics().transferErrors);
            // The client left or stopped reading for longer than the idle time-out.
            sendReply(connection, 426, "Connection closed; transfer aborted.");
            break;
        case platform::FileSendResult::readFailed:
            countMetric(metrics().transferErrors);
            sendReply(connection, 451, "Requested action aborted. Local error in processing.");
            break;
    }
}

}  // namespace

void replyAborted(Connection& connection) {
    sendReply(connection, 426, "Connection closed; transfer aborted.");
    sendReply(connection, 226, "ABOR command successful.");
}

void replyInvalidRestart(Connection& connection) {
    sendReply(connection, 554, "Requested action not taken: invalid REST parameter.");
}

void retrieveFile(Connection& connection, std::string& line) {
    std::optional<std::string> argument = commandArgument(line).separated();
    if (!argument) {
        replyInvalidSyntax(connection, "RETR");
        return;
    }
    const std::string asSent = *argument;
    TransferPath path;
    int refusal = platform::kErrorAccessDenied;
    // SECURITY: only files in the user's readable directories leave the server: the file is
    // opened beneath the user's root in one step, and the read right holds where it was found
    // (test_confined_listing.py::test_a_link_out_of_the_root_is_refused_where_the_lists_grant_it).
    const bool resolved = resolveTransferPath(connection, *argument, path);
    const platform::UniqueFd file(resolved ? openUserPath(connection.userIndex, connection.root, path.real,
                                                          platform::OpenKind::readFile, Right::read, nullptr, &refusal)
                                           : -1);
    if (!file.valid()) {
        replyFileRefused(connection, asSent, refusal, Right::read, "File not accessible.");
        return;
    }
    // A restart offset (REST) serves this transfer only. The file is positioned there, so the
    // zero-copy send starts at the offset too.
    const std::uint64_t offset = std::exchange(connection.restartOffset, 0);
    if (offset > 0 && !platform::seekFileForReading(file.get(), offset)) {
        replyInvalidRestart(connection);
        return;
    }
    platform::DataStream stream;
    // The data of a small file in the clear go out before the 150, which then leaves with the
    // 226 (the order on the control connection is the same). Not under TLS, whose client
    // begins its handshake only once it has the 150; not with a rate limit, nor in the
    // classic dialect, which answers as it always did.
    const bool early = connection.transferType == 'I' && !connection.protectData && !serverSettings().classicDialect &&
                       userLimits(connection.userIndex).downloadRate == 0;
    const HeldReplies held(connection, early);
    if (!openDataConnection(connection, stream)) return;
    noteTransferStart(connection);
    const Download download = connection.transferType == 'A' ? sendAscii(connection, stream, file.get())
                                                              : sendImage(connection, stream, file.get(), offset);
    noteTransferEnd(connection);
    platform::closeDataStream(stream);  // the client sees the end of the data before the final reply
    replyDownloadEnd(connection, download, path);
}

}  // namespace velmora
