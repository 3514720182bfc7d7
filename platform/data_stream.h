// The byte stream of one data connection: its socket, with TLS over it when the transfer is
// protected. Transfers send and receive through it without asking which it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/data_io.h"
#include "platform/tls.h"

namespace platform {

struct DataStream {
    int socket = -1;
    TlsStreamOwner tls;  // set when the data connection is protected
};

// Sends all bytes; the count, or -1 when a send failed or timed out.
std::int64_t streamSend(DataStream& stream, const char* data, std::size_t length);

// One receive: the count, 0 when the peer closed, -1 on error or time-out.
std::int64_t streamReceive(DataStream& stream, char* buffer, std::size_t length);

// Sends a file from its current position to its end (or `limit` bytes of it) by the fastest
// path the stream has.
FileSendResult streamSendFile(DataStream& stream, int fileDescriptor, std::uint64_t& sent,
                              std::uint64_t limit = kWholeFile);

// Ends TLS (close_notify) and closes the socket; the stream is empty afterwards.
void closeDataStream(DataStream& stream);

}  // namespace platform
