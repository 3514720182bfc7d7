// TLS for control and data connections (OpenSSL): the server's context, made once at start,
// and one stream per protected connection that the daemon uses like the socket under it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/data_io.h"

namespace platform {

struct TlsServer;  // the SSL_CTX and what was chosen for it at start
struct TlsStream;  // one TLS connection over a socket the caller keeps owning

struct TlsServerDeleter {
    void operator()(TlsServer* server) const;
};
// Sends close_notify when the connection is still sound and frees the TLS state; the socket
// stays open (its owner closes it).
struct TlsStreamDeleter {
    void operator()(TlsStream* stream) const;
};
using TlsServerOwner = std::unique_ptr<TlsServer, TlsServerDeleter>;
using TlsStreamOwner = std::unique_ptr<TlsStream, TlsStreamDeleter>;

// Sessions live this long in the cache and in tickets: a data connection opened hours
// after the login must still find its control connection's session (7 days is the most a
// TLS 1.3 ticket may live).
inline constexpr long kTlsSessionLifetimeSeconds = 7 * 24 * 3600;
// Without kernel TLS, encrypted records are gathered up to this size before one write.
inline constexpr std::size_t kTlsWriteBuffer = 256 * 1024;
// Uploads read ahead this much ciphertext per receive.
inline constexpr std::size_t kTlsReadBuffer = 256 * 1024;

// TLS 1.2 unless --tls-ciphers says otherwise: forward-secret key exchange (ECDHE, DHE) with
// AEAD ciphers (AES-GCM, ChaCha20-Poly1305) only, the "intermediate" profile of the common TLS
// configuration guides. No RSA key exchange, no CBC, no SHA-1 MAC. (Every TLS 1.3 suite is of
// that kind already.)
inline constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

struct TlsServerSetup {
    std::string certificatePath;  // PEM: the certificate, then any intermediates
    std::string keyPath;          // PEM private key
    std::string ciphers;          // empty: kTls12Ciphers and OpenSSL's TLS 1.3 suites; see
                                  // tlsCipherListValid
};

// The server context (TLS 1.2 and 1.3 only), or nullptr with a one-line reason in `error`:
// files missing or unreadable, a key that others than this process's user can read, a
// certificate that has expired or is not valid yet, a key that does not belong to the
// certificate, a cipher list that names nothing usable.
TlsServerOwner createTlsServer(const TlsServerSetup& setup, std::string& error);

// Loads the certificate and key again (a renewal) with the same checks and settings: new
// control connections get the new ones, those already made keep theirs. False, with the
// reason, when the files cannot be used; the server then goes on with the old ones.
bool reloadTlsServer(TlsServer& server, const TlsServerSetup& setup, std::string& error);

// The serial number of the certificate new connections get, in hexadecimal.
std::string tlsCertificateSerial(TlsServer& server);

// `ciphers` is a colon-separated list: names beginning with "TLS_" are TLS 1.3 suites, the
// rest an OpenSSL cipher string for TLS 1.2. True when each part OpenSSL accepts.
bool tlsCipherListValid(const std::string& ciphers);

// True when the kernel encrypts for us (kernel TLS) and downloads go out with SSL_sendfile.
bool tlsKernelSend(const TlsServer& server);

// Ties the sessions of one control connection to its data connections: a data connection
// can resume only a session made under the same context.
using TlsSessionContext = std::array<unsigned char, 16>;
TlsSessionContext newTlsSessionContext();

// A data connection sends (downloads, listings) or receives (uploads): only a receiving one
// reads ahead in large blocks, only a sending one gathers its records for large writes.
enum class TlsRole { control, data, upload };
enum class TlsAcceptResult { accepted, failed, timedOut, notResumed };

// Asked during a data connection's handshake when the client offers, in a session ticket, a
// session issued under another context than the connection's own: true lets it resume.
using TlsResumeCheck = std::function<bool(const TlsSessionContext& issuer)>;

// Runs the server side of a handshake on a connected, blocking socket, within timeoutMs
// (0: no bound). With `requireResumption` a handshake that did not resume a session of
// `context` (or of a context `mayResumeOther` accepts) is refused (notResumed). A data
// connection given its `control` stream is made under that one's certificate. Returns the
// stream, or nullptr with the reason; on failure `detail` gets OpenSSL's text for the log.
TlsStreamOwner acceptTls(TlsServer& server, int socket, TlsRole role, const TlsSessionContext& context,
                         bool requireResumption, std::uint32_t timeoutMs, TlsAcceptResult& result,
                         std::string& detail, const TlsResumeCheck* mayResumeOther = nullptr,
                         const TlsStream* control = nullptr);

// Sends all bytes; the count, or -1 when the connection failed or timed out.
std::int64_t tlsSend(TlsStream& stream, const char* data, std::size_t length);

// One receive: the count, 0 when the peer closed (with or without close_notify), -1 on
// error or time-out. May return several records' bytes at once.
std::int64_t tlsReceive(TlsStream& stream, char* buffer, std::size_t length);

// True when bytes are waiting inside the TLS layer, so a wait on the socket would miss them.
bool tlsHasBuffered(const TlsStream& stream);

// Sends the file from its current position to its end: with SSL_sendfile when the stream
// has kernel TLS, else through a buffer of kTlsWriteBuffer bytes.
FileSendResult tlsSendFile(TlsStream& stream, int fileDescriptor, std::uint64_t& sent,
                           std::uint64_t limit = kWholeFile);

// "TLSv1.3" and the like.
std::string tlsProtocol(const TlsStream& stream);

}  // namespace platform
