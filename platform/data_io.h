// Data connections of file transfers: bounded accept and connect, send and receive with
// the socket's own time-outs, and zero-copy sending of a file. Addresses and ports are in
// network order. Functions that fail give the system's error number through `error`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net_address.h"

namespace platform {

// Accepts one connection on a listening socket, waiting at most timeoutMs (0: no bound); a
// non-blocking listener (createListenSocket) never waits past the poll. The socket accepted blocks.
// Returns the socket and the address it came from, or -1 (error ETIMEDOUT after the wait,
// ECONNABORTED as soon as the peer of `controlSocket` closes it; -1: nothing watched).
int acceptDataConnection(int listenSocket, std::uint32_t timeoutMs, int controlSocket,
                         NetAddress& peerAddress, int& error);

enum class ConnectStep { none, socket, bind, connect, timeout };

// Connects from localAddress:localPort (0: any port) to remoteAddress:remotePort with
// SO_REUSEADDR on the local side, waiting at most timeoutMs (0: no bound). Returns the
// socket, or -1 with the step that failed; `bind` also when the local address and port
// cannot be used for this target (EADDRNOTAVAIL: a connection of theirs lingers there).
// The wait ends early (error ECONNABORTED) when the peer of `controlSocket` closes it.
int connectDataConnection(const NetAddress& localAddress, std::uint16_t localPort,
                          const NetAddress& remoteAddress, std::uint16_t remotePort,
                          std::uint32_t timeoutMs, int controlSocket, ConnectStep& failedStep,
                          int& error);

// Bounds every later blocking send and receive of the calling thread on the socket: each
// gives up once nothing has moved for timeoutMs (0: no bound), and, when `controlSocket` is
// given, within a second of its peer closing it (the socket's own time-outs are then slices
// of a second, after each of which sendDataBytes, receiveDataBytes and sendFileToSocket look
// at the control socket; a TLS stream on the socket would take a slice
// for a failure, so it is given no control socket).
bool setDataTimeouts(int socket, std::uint32_t timeoutMs, int controlSocket = -1);

// Sends all bytes; the count, or -1 when a send failed or timed out before all were sent.
std::int64_t sendDataBytes(int socket, const char* data, std::size_t length);

// One receive: the count, 0 when the peer closed the connection, -1 on error or time-out.
std::int64_t receiveDataBytes(int socket, char* buffer, std::size_t length);

enum class FileSendResult { complete, sendFailed, readFailed, controlReady };

// The file sends below go to the file's end, or stop after `limit` bytes of this call (a
// paced transfer sends in slices): `complete` then means the slice is done. A slice that
// moved fewer bytes than its limit reached the end of the file.
inline constexpr std::uint64_t kWholeFile = UINT64_MAX;

enum class DataWait { ready, control, timedOut, failed };

// Waits until the data socket can be written (or read, `forWriting` false) or the control
// socket has something to read, at most timeoutMs (0: no bound). A control socket of -1 is
// not watched.
DataWait waitDataOrControl(int dataSocket, bool forWriting, int controlSocket, std::uint32_t timeoutMs);

// As sendFileToSocket, but never blocked in a send: while the client does not take data, the
// control socket is watched, and `controlReady` comes back as soon as it has something to read
// (sent so far counted; call again to go on). Each wait is bounded by timeoutMs, after which
// the send counts as failed.
FileSendResult sendFileWatching(int socket, int fileDescriptor, std::uint64_t& sent, int controlSocket,
                                std::uint32_t timeoutMs, std::uint64_t limit = kWholeFile);

// sendDataBytes the same way: `done` counts the bytes sent, -1 on failure, 1 when the control
// socket became readable first (call again with the rest), 0 when all were sent.
int sendDataWatching(int socket, const char* data, std::size_t length, std::size_t& done, int controlSocket,
                     std::uint32_t timeoutMs);

enum class FileStartResult { whole, more, sendFailed, readFailed };

// The start of a file, from `offset`: one read of up to `size` bytes into `buffer`, sent
// without waiting for the client. `whole` when the file ended inside the buffer and all of
// it went out; `more` when there is more to send (a larger file, or a socket that took only
// part): the file is then positioned where the rest begins. `sent` grows by the bytes sent.
// A small file costs one read and one send, where sendfile would take two calls, a look at
// the control connection and the socket's mode switched twice.
FileStartResult sendFileStart(int socket, int fileDescriptor, std::uint64_t offset, char* buffer, std::size_t size,
                              std::uint64_t& sent);

// Sends a file from its current position to its end without copying it through user space
// (sendfile). `sent` counts the bytes the socket accepted.
FileSendResult sendFileToSocket(int socket, int fileDescriptor, std::uint64_t& sent, std::uint64_t limit = kWholeFile);

// One receive into a file, as the upload loop sees it.
enum class ReceiveResult { received, peerClosed, receiveFailed, noSpace, writeFailed };

// True when the peer of a connected socket has closed it or reset it, whether or not data
// still wait to be read (they are left in place), or does so within waitMs.
bool peerHasClosed(int socket, std::uint32_t waitMs = 0);

// Sends every write of a connected socket at once, without waiting for the ACK of the one
// before (turns Nagle's algorithm off).
void sendWithoutDelay(int socket);

// "prefix: <text of the error>" on standard error.
void printSocketError(const char* prefix, int error);

}  // namespace platform
