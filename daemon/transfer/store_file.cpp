// STOR, STOU and APPE: the rights and the opening of the file an upload goes into.
#include <utility>

#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/transfer_path.h"
#include "daemon/users/paths.h"
#include "platform/file_io.h"

namespace velmora {

namespace {

// A file that must not exist yet; the name is taken in the same step as the test.
bool createUpload(const std::string& hostPath, std::uint64_t initialSize, UploadFile& file) {
    file.hostPath = hostPath;
    file.fd.reset(platform::createNewFile(hostPath));
    file.created = file.fd.valid();
    if (file.fd.valid()) platform::reserveFileSpace(file.fd.get(), initialSize);
    return file.fd.valid();
}

// An existing file is not touched until its replacement is complete: the upload goes into a
// new file beside it, which takes its place at the end.
bool createOrReplaceUpload(const std::string& hostPath, std::uint64_t initialSize, UploadFile& file) {
    unsigned mode = 0;
    switch (platform::pathKind(hostPath, mode)) {
        case platform::PathKind::missing: return createUpload(hostPath, initialSize, file);
        case platform::PathKind::other: return false;
        case platform::PathKind::regular: break;
    }
    file.hostPath = hostPath;
    file.fd.reset(platform::createFileBeside(hostPath, mode, file.tempHostPath));
    if (file.fd.valid()) platform::reserveFileSpace(file.fd.get(), initialSize);
    return file.fd.valid();
}

bool appendUpload(const std::string& hostPath, std::uint64_t initialSize, UploadFile& file) {
    file.hostPath = hostPath;
    file.fd.reset(platform::openFileForAppend(hostPath, file.created, file.oldLength));
    if (file.fd.valid() && file.created) platform::reserveFileSpace(file.fd.get(), initialSize);
    return file.fd.valid();
}

// REST then STOR: the file's bytes before the offset stay, the upload replaces the rest.
// Changing an existing file needs the right to replace it, as with STOR over a file.
void resumeUpload(Connection& connection, const TransferPath& path, bool mayReplace, std::uint64_t offset) {
    const std::optional<std::string> hostPath = mayReplace ? transferHostPath(connection, path) : std::nullopt;
    UploadFile file;
    int fd = -1;
    const platform::ResumeOpen opened =
        hostPath ? platform::openFileForResume(*hostPath, offset, fd) : platform::ResumeOpen::missing;
    file.fd.reset(fd);
    switch (opened) {
        case platform::ResumeOpen::opened: break;
        case platform::ResumeOpen::beyondEnd: replyInvalidRestart(connection); return;
        case platform::ResumeOpen::missing: sendReply(connection, 550, "File not accessible."); return;
    }
    // A resumed upload that does not complete leaves the file at the offset.
    file.hostPath = *hostPath;
    file.oldLength = static_cast<std::int64_t>(offset);
    receiveFile(connection, file, path.platform);
}

// The name an upload command creates; nothing once the client has been answered.
std::optional<std::string> uploadName(Connection& connection, std::string& line, const char* word) {
    std::optional<std::string> argument = commandArgument(line).separated();
    if (!argument) {
        replyInvalidSyntax(connection, word);
        return std::nullopt;
    }
    // SECURITY: no name with control bytes is ever created.
    if (!isCreatableName(*argument)) {
        replyNameNotAllowed(connection);
        return std::nullopt;
    }
    return argument;
}

}  // namespace

void storeFile(Connection& connection, std::string& line) {
    std::optional<std::string> argument = uploadName(connection, line, "STOR");
    if (!argument) return;
    TransferPath path;
    const bool resolved = resolveTransferPath(connection, *argument, path);
    // SECURITY: an upload directory only ever gains new files; replacing one needs the write
    // right. The upload test comes first, so a directory with both rights keeps its files.
    const bool mayCreate = resolved && canUpload(connection.userIndex, path.real);
    const bool mayReplace = resolved && !mayCreate && canWrite(connection.userIndex, path.real);
    if ((!mayCreate && !mayReplace) || path.real.size() < kShortestFilePath) {
        connection.restartOffset = 0;
        sendReply(connection, 550, "Directory not accessible.");
        return;
    }
    // SECURITY: a restart writes into an existing file, so an upload directory refuses it.
    if (const std::uint64_t offset = std::exchange(connection.restartOffset, 0); offset > 0) {
        resumeUpload(connection, path, mayReplace, offset);
        return;
    }
    const std::optional<std::string> hostPath = transferHostPath(connection, path);
    UploadFile file;
    const bool opened = hostPath && (mayCreate ? createUpload(*hostPath, connection.transferSize, file)
                                               : createOrReplaceUpload(*hostPath, connection.transferSize, file));
    if (!opened) {
        sendReply(connection, 550, "Could not create file.");
        return;
    }
    receiveFile(connection, file, path.platform);
}

void storeNewFile(Connection& connection, std::string& line) {
    std::optional<std::string> argument = uploadName(connection, line, "STOU");
    if (!argument) return;
    TransferPath path;
    // SECURITY: a new file needs the write or the upload right on its directory.
    const bool allowed = resolveTransferPath(connection, *argument, path) &&
                         (canWrite(connection.userIndex, path.real) || canUpload(connection.userIndex, path.real));
    const std::optional<std::string> hostPath = allowed ? transferHostPath(connection, path) : std::nullopt;
    UploadFile file;
    if (!hostPath || !createUpload(*hostPath, connection.transferSize, file)) {
        sendReply(connection, 550, "Could not create file.");
        return;
    }
    receiveFile(connection, file, path.platform);
}

void appendFile(Connection& connection, std::string& line) {
    std::optional<std::string> argument = uploadName(connection, line, "APPE");
    if (!argument) return;
    TransferPath path;
    // SECURITY: appending changes an existing file, so only the write right allows it; an
    // upload directory does not.
    const bool allowed = resolveTransferPath(connection, *argument, path) &&
                         canWrite(connection.userIndex, path.real) && path.real.size() >= kShortestFilePath;
    const std::optional<std::string> hostPath = allowed ? transferHostPath(connection, path) : std::nullopt;
    UploadFile file;
    if (!hostPath || !appendUpload(*hostPath, connection.transferSize, file)) {
        sendReply(connection, 550, "File not accessible.");
        return;
    }
    receiveFile(connection, file, path.platform);
}

}  // namespace velmora
