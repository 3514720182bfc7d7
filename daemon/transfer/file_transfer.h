// RETR, STOR, STOU and APPE, and sendData, the path by which file and listing bytes go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/session/connection.h"
#include "daemon/transfer/transfer_path.h"
#include "platform/confined.h"
#include "platform/unique_fd.h"
#include "platform/data_stream.h"

namespace velmora {

// Handlers of RETR, STOR, STOU and APPE (the dispatcher's handler signature).
void retrieveFile(Connection& connection, std::string& line);
void storeFile(Connection& connection, std::string& line);
void storeNewFile(Connection& connection, std::string& line);
void appendFile(Connection& connection, std::string& line);

// How an upload goes into its file.
enum class UploadKind {
    create,   // a new file; the name must be free
    replace,  // takes the place of an existing regular file, or is a new file
    append,   // written at the end of an existing file, or a new file
    resume,   // an existing file from an offset on (REST then STOR)
};

// A file opened for an upload. An upload that is not committed leaves the disk as it was
// before the command: a new or replacing file is received without a name (nothing of it is
// seen, nothing survives a crash) and named only by commit; an append is cut back to its old
// length; a resumed file gets back the bytes it had after the offset, and its time. The
// destructor discards whatever was not committed, so every way out of a command, early
// returns included, puts the disk back.
struct UploadFile {
    UploadKind kind = UploadKind::create;
    platform::HeldEntry entry;       // the directory and name the client named
    platform::UploadTarget target;   // create, replace: where the data goes until commit
    platform::UniqueFd changed;      // append, resume: the existing file, changed in place
    platform::KeptTail tail;         // resume: what the upload overwrites
    std::int64_t oldLength = 0;      // append, resume: where the upload's bytes begin
    std::int64_t previousLength = 0; // the file's length before the command; 0 for a new file
    bool reserved = false;           // create, replace: space was reserved for an announced size

    UploadFile() = default;
    ~UploadFile() { discard(); }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    int fd() const { return changed.valid() ? changed.get() : target.fd.get(); }
    bool changesExistingFile() const { return changed.valid() || kind == UploadKind::replace; }
    bool createsFile() const { return kind == UploadKind::create; }
    // Puts the received file in its place, ending a reservation made for it with the last of
    // the `received` bytes. False when it could not be put there: the disk is as it was.
    bool commit(std::uint64_t received);
    // Leaves the disk as it was before the command; nothing once committed or discarded.
    void discard();
};

enum class UploadOpen { opened, failed, missing, exists, notPlainFile, beyondEnd };

// Opens the upload of a held entry as `kind` says; `size` is the size announced (ALLO),
// reserved for a new file, or for `resume` the offset. `exists` for `create` when the name is
// taken, `notPlainFile` when the name is a directory, a link or a device, `beyondEnd` for
// `resume` when the file is shorter than the offset, `missing` for `resume` of no file.
UploadOpen openUpload(UploadFile& file, platform::HeldEntry entry, UploadKind kind, std::uint64_t size);

// The second half of STOR, STOU and APPE: opens the data connection, receives into the file
// until the client closes the data connection, commits or discards the file, and sends the
// final reply. With an upload check configured, data received whole is committed only when
// the check passes it; the final reply comes after the check.
void receiveFile(Connection& connection, UploadFile& file, const TransferPath& path);

// A transfer ended by ABOR: 426 for the transfer, then 226 for the ABOR.
void replyAborted(Connection& connection);

// 554 for a restart offset (REST) beyond the end of the file.
void replyInvalidRestart(Connection& connection);

// Puts `length` bytes on a data connection. Type 'I' sends them as they are; type 'A' sends
// every LF that does not follow a CR as CR LF (a CR and the byte after it go out unchanged;
// a CR at the very end goes out alone). Returns the number of bytes put on the wire, in type
// A including the inserted CRs, or -1 when a send failed or timed out.
std::int64_t sendData(platform::DataStream& stream, char transferType, const char* buffer, std::size_t length);

}  // namespace velmora
