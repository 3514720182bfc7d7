// STOR, STOU and APPE: the rights and the opening of the file an upload goes into.
#include <utility>

#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/transfer_path.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"

namespace velmora {

namespace {

// Holds the file the client named with the right given and opens its upload; the reply for
// a refusal is left to the caller, with its reason in `refusal` (a result code of the file
// layer).
UploadOpen openNamedUpload(const Connection& connection, const TransferPath& path, Right right, UploadKind kind,
                           std::uint64_t size, UploadFile& file, int& refusal) {
    platform::HeldEntry entry;
    refusal = holdUserEntry(connection.userIndex, connection.root, path.real, right, entry);
    if (refusal != 0) return UploadOpen::failed;
    const UploadOpen opened = openUpload(file, std::move(entry), kind, size);
    switch (opened) {
        case UploadOpen::missing: refusal = platform::kErrorFileNotFound; break;
        case UploadOpen::exists: refusal = platform::kErrorFileExists; break;
        case UploadOpen::notPlainFile: refusal = platform::kErrorNotPlainFile; break;
        default: refusal = 0; break;
    }
    return opened;
}

// REST then STOR: the file's bytes before the offset stay, the upload replaces the rest.
// Changing an existing file needs the right to replace it, as with STOR over a file.
void resumeUpload(Connection& connection, const std::string& asSent, const TransferPath& path, bool mayReplace,
                  std::uint64_t offset) {
    UploadFile file;
    int refusal = platform::kErrorAccessDenied;
    const UploadOpen opened = mayReplace ? openNamedUpload(connection, path, Right::write, UploadKind::resume, offset,
                                                           file, refusal)
                                         : UploadOpen::failed;
    if (opened == UploadOpen::beyondEnd) {
        replyInvalidRestart(connection);
        return;
    }
    if (opened != UploadOpen::opened) {
        replyFileRefused(connection, asSent, refusal, Right::write, "File not accessible.");
        return;
    }
    receiveFile(connection, file, path);
}

// The name an upload command creates; nothing once the client has been answered.
std::optional<std::string> uploadName(Connection& connection, std::string& line, const char* word) {
    std::optional<std::string> argument = commandArgument(line).separated();
    if (!argument) {
        replyInvalidSyntax(connection, word);
        return std::nullopt;
    }
    // SECURITY: no name with control bytes is ever created. Guarded by
    // test_hardening.py::test_names_with_control_bytes_are_not_created.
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
    const std::string asSent = *argument;
    TransferPath path;
    const bool resolved = resolveTransferPath(connection, *argument, path);
    // SECURITY: an upload directory only ever gains new files; replacing one needs the write
    // right. The upload test comes first, so a directory with both rights keeps its files.
    // Guarded by test_transfer_rights.py::test_stor_in_upload_and_write_directories.
    const bool mayCreate = resolved && canUpload(connection.userIndex, path.real);
    const bool mayReplace = resolved && !mayCreate && canWrite(connection.userIndex, path.real);
    if ((!mayCreate && !mayReplace) || path.real.size() < kShortestFilePath) {
        connection.restartOffset = 0;
        replyFileRefused(connection, asSent, platform::kErrorAccessDenied, Right::writeOrUpload,
                         "Directory not accessible.");
        return;
    }
    // SECURITY: a restart writes into an existing file, so an upload directory refuses it,
    // even one with the write right. Guarded by
    // test_transfer_rights.py::test_stor_in_upload_and_write_directories.
    if (const std::uint64_t offset = std::exchange(connection.restartOffset, 0); offset > 0) {
        resumeUpload(connection, asSent, path, mayReplace, offset);
        return;
    }
    UploadFile file;
    int refusal = 0;
    const UploadOpen opened = mayCreate ? openNamedUpload(connection, path, Right::upload, UploadKind::create,
                                                          connection.transferSize, file, refusal)
                                        : openNamedUpload(connection, path, Right::write, UploadKind::replace,
                                                          connection.transferSize, file, refusal);
    if (opened != UploadOpen::opened) {
        replyFileRefused(connection, asSent, refusal, mayCreate ? Right::upload : Right::write, "Could not create file.");
        return;
    }
    receiveFile(connection, file, path);
}

void storeNewFile(Connection& connection, std::string& line) {
    std::optional<std::string> argument = uploadName(connection, line, "STOU");
    if (!argument) return;
    const std::string asSent = *argument;
    TransferPath path;
    UploadFile file;
    int refusal = platform::kErrorAccessDenied;
    // SECURITY: a new file needs the write or the upload right on its directory. Guarded by
    // test_transfer_rights.py::test_stou_and_appe.
    if (!resolveTransferPath(connection, *argument, path) ||
        openNamedUpload(connection, path, Right::writeOrUpload, UploadKind::create, connection.transferSize, file,
                        refusal) != UploadOpen::opened) {
        replyFileRefused(connection, asSent, refusal, Right::writeOrUpload, "Could not create file.");
        return;
    }
    receiveFile(connection, file, path);
}

void appendFile(Connection& connection, std::string& line) {
    std::optional<std::string> argument = uploadName(connection, line, "APPE");
    if (!argument) return;
    const std::string asSent = *argument;
    TransferPath path;
    UploadFile file;
    int refusal = platform::kErrorAccessDenied;
    // SECURITY: appending changes an existing file, so only the write right allows it; an
    // upload directory does not. Guarded by test_transfer_rights.py::test_stou_and_appe.
    if (!resolveTransferPath(connection, *argument, path) || path.real.size() < kShortestFilePath ||
        openNamedUpload(connection, path, Right::write, UploadKind::append, connection.transferSize, file, refusal) !=
            UploadOpen::opened) {
        replyFileRefused(connection, asSent, refusal, Right::write, "File not accessible.");
        return;
    }
    receiveFile(connection, file, path);
}

}  // namespace velmora
