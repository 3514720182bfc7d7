// RETR, STOR, STOU and APPE, and sendData, the path by which file and listing bytes go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/session/connection.h"
#include "platform/unique_fd.h"
#include "platform/data_stream.h"

namespace velmora {

// Handlers of RETR, STOR, STOU and APPE (the dispatcher's handler signature).
void retrieveFile(Connection& connection, std::string& line);
void storeFile(Connection& connection, std::string& line);
void storeNewFile(Connection& connection, std::string& line);
void appendFile(Connection& connection, std::string& line);

// A file opened for an upload. An upload that is not committed leaves the disk as it was
// before the command: a replaced file is received into a temporary file beside it and renamed
// into place only by commit, an append is cut back to its old length, and a file the upload
// created is removed. The destructor discards whatever was not committed, so every way out
// of a command, early returns included, puts the disk back.
struct UploadFile {
    platform::UniqueFd fd;
    std::string hostPath;        // the file the client named
    std::string tempHostPath;    // when not empty: received here, renamed onto hostPath at the end
    bool created = false;        // hostPath did not exist before this upload
    std::int64_t oldLength = 0;  // length of an appended file before the upload

    UploadFile() = default;
    ~UploadFile() { discard(); }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Puts the received file in its place, ending a reservation made for it with the last of
    // the `received` bytes. False when it could not be put there: the disk is as it was.
    bool commit(std::uint64_t received);
    // Leaves the disk as it was before the command; nothing once committed or discarded.
    void discard();
};

// The second half of STOR, STOU and APPE: opens the data connection, receives into the file
// until the client closes the data connection, commits or discards the file, and sends the
// final reply. `platformPath` is the file's platform path, as the transfer log shows it.
void receiveFile(Connection& connection, UploadFile& file, const std::string& platformPath);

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
