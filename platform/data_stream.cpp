// Data streams: plain sockets or TLS, one interface.
#include "platform/data_stream.h"

#include "platform/socket.h"

namespace platform {

// A set `tls` alone decides the path here and in the functions below; bytes written straight to
// the socket would break into the sequence of TLS records.
std::int64_t streamSend(DataStream& stream, const char* data, std::size_t length) {
    if (stream.tls) return tlsSend(*stream.tls, data, length);
    return sendDataBytes(stream.socket, data, length);
}

std::int64_t streamReceive(DataStream& stream, char* buffer, std::size_t length) {
    if (stream.tls) return tlsReceive(*stream.tls, buffer, length);
    return receiveDataBytes(stream.socket, buffer, length);
}

FileSendResult streamSendFile(DataStream& stream, int fileDescriptor, std::uint64_t& sent, std::uint64_t limit) {
    if (stream.tls) return tlsSendFile(*stream.tls, fileDescriptor, sent, limit);
    return sendFileToSocket(stream.socket, fileDescriptor, sent, limit);
}

void closeDataStream(DataStream& stream) {
    // TLS goes first, while the socket it writes its closing alert to is still open.
    stream.tls.reset();
    closeSocket(stream.socket);
    // The system may hand the old number to another connection, so it must not linger here.
    stream.socket = -1;
}

}  // namespace platform
