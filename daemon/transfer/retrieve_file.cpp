// RETR: a file sent over the data connection, as it is (type I) or with CR LF line ends (type A).
#include <memory>

#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/session/transfer_log.h"
#include "daemon/transfer/ascii_convert.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/transfer_path.h"
#include "daemon/users/paths.h"
#include "platform/data_io.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

// Converted bytes are gathered up to this many before one send.
constexpr std::size_t kAsciiSendBuffer = 8 * kDataBuffer;

struct Download {
    platform::FileSendResult result = platform::FileSendResult::complete;
    std::uint64_t bytes = 0;  // bytes put on the wire
};

// Type I: the file goes from the page cache to the socket without passing through us.
Download sendImage(int dataSocket, int file) {
    Download download;
    download.result = platform::sendFileToSocket(dataSocket, file, download.bytes);
    return download;
}

// Type A: the file is converted as one stream, so a CR LF cut by a block boundary stays
// one pair.
Download sendAscii(int dataSocket, int file) {
    auto in = std::make_unique<char[]>(kDataBuffer);
    auto out = std::make_unique<char[]>(kAsciiSendBuffer);
    AsciiConverter converter;
    Download download;
    std::size_t held = 0;
    for (;;) {
        const std::int64_t read = platform::readFileBlock(file, in.get(), kDataBuffer);
        if (read < 0) return {platform::FileSendResult::readFailed, download.bytes};
        if (read > 0)
            held += convertToAscii(converter, in.get(), static_cast<std::size_t>(read), out.get() + held);
        const bool full = held + asciiBound(kDataBuffer) > kAsciiSendBuffer;
        if ((full || read == 0) && held > 0) {
            if (platform::sendDataBytes(dataSocket, out.get(), held) < 0)
                return {platform::FileSendResult::sendFailed, download.bytes};
            download.bytes += held;
            held = 0;
        }
        if (read == 0) return download;
    }
}

void replyDownloadEnd(Connection& connection, const Download& download, const TransferPath& path) {
    switch (download.result) {
        case platform::FileSendResult::complete:
            connection.downloadFiles += 1;
            connection.downloadBytes += download.bytes;
            connection.transferSize = download.bytes;
            writeTransferLog(connection, path.platform, kTransferSent);
            sendReply(connection, 226, "Transfer complete.");
            break;
        case platform::FileSendResult::sendFailed:
            // The client left or stopped reading for longer than the idle time-out.
            sendReply(connection, 426, "Connection closed; transfer aborted.");
            break;
        case platform::FileSendResult::readFailed:
            sendReply(connection, 451, "Requested action aborted. Local error in processing.");
            break;
    }
}

}  // namespace

void retrieveFile(Connection& connection, std::string& line) {
    std::optional<std::string> argument = commandArgument(line).separated();
    if (!argument) {
        replyInvalidSyntax(connection, "RETR");
        return;
    }
    TransferPath path;
    // SECURITY: only files in the user's readable directories leave the server.
    const bool allowed = resolveTransferPath(connection, *argument, path) &&
                         canRead(connection.userIndex, path.real);
    const std::optional<std::string> hostPath = allowed ? transferHostPath(connection, path) : std::nullopt;
    const platform::UniqueFd file(hostPath ? platform::openFileForReading(*hostPath) : -1);
    if (!file.valid()) {
        sendReply(connection, 550, "File not accessible.");
        return;
    }
    platform::UniqueFd dataSocket(openDataConnection(connection));
    if (!dataSocket.valid()) return;
    const Download download = connection.transferType == 'A' ? sendAscii(dataSocket.get(), file.get())
                                                              : sendImage(dataSocket.get(), file.get());
    dataSocket.reset();  // the client sees the end of the data before the final reply
    replyDownloadEnd(connection, download, path);
}

}  // namespace velmora
