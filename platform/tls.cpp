// TLS streams over OpenSSL 3: the server context, handshakes bounded in time, record I/O
// and the download path (kernel TLS with SSL_sendfile, else a large write buffer).
#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <utility>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct TlsServer {
    std::mutex mutex;               // guards `context`, which a reload replaces
    SSL_CTX* context = nullptr;     // what new control connections are made under
    bool kernelSend = false;
};

struct TlsStream {
    SSL* ssl = nullptr;
    TlsRole role = TlsRole::control;
    bool sound = true;     // no fatal error yet: close_notify may still be sent
    bool buffered = false; // writes gather in a buffer BIO that must be flushed
    bool mayGather = false; // a send of more than one record adds that buffer (gatherWrites)
};

namespace {

// OpenSSL's reason for a failure in words: a system call's failure (a missing file) as the
// system words it, the library's own reasons as OpenSSL does.
std::string tlsErrorText(unsigned long code) {
    if (ERR_SYSTEM_ERROR(code)) return std::strerror(static_cast<int>(ERR_GET_REASON(code)));
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// OpenSSL's reason for the last failure of this thread, or the system's when it has none.
// The earliest error is the cause; those queued after it only say where it surfaced.
std::string lastTlsError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return errno != 0 ? std::strerror(errno) : "connection closed";
    return tlsErrorText(code);
}

bool setNonBlocking(int socket, bool on) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(socket, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

std::int64_t monotonicMs() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Whether the kernel takes TLS records over (the "tls" upper layer protocol): tried on a
// loopback connection, since the module may be loaded on first use.
bool kernelTlsAvailable() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool available = false;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            available = ::setsockopt(client, IPPROTO_TCP, TCP_ULP, "tls", sizeof "tls") == 0;
        if (client >= 0) ::close(client);
    }
    ::close(listener);
    return available;
}

// A file systemd handed the service as a credential (LoadCredential=): the directory is the
// service's alone, and systemd grants the service's user read access with an ACL, whose mask
// shows in the group bits of the mode.
bool isServiceCredential(const std::string& path) {
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    char file[PATH_MAX], credentials[PATH_MAX];
    if (!directory || !*directory || !::realpath(path.c_str(), file) || !::realpath(directory, credentials))
        return false;
    const std::string resolved = file;
    const std::size_t slash = resolved.rfind('/');
    return slash != std::string::npos && resolved.substr(0, slash) == credentials;
}

// SECURITY: a private key that another user can read is as good as published; the start is
// refused rather than serving with it. Guarded by
// test_tls_protocol.py::test_certificates_and_keys_checked_at_start.
bool keyFileGuarded(const std::string& path, std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = "cannot read the TLS key " + path + ": " + std::strerror(errno);
        return false;
    }
    if (isServiceCredential(path)) return true;
    const bool ownerIsUs = status.st_uid == ::geteuid() || status.st_uid == 0;
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0 || !ownerIsUs) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        error = "the TLS key " + path + " can be read by others than the daemon's user (mode " + mode +
                "); make it readable by the owner only (chmod 600)";
        return false;
    }
    return true;
}

std::string timeText(const ASN1_TIME* time) {
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory) return "?";
    ASN1_TIME_print(memory, time);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    std::string text(data ? data : "", length > 0 ? static_cast<std::size_t>(length) : 0);
    BIO_free(memory);
    return text;
}

bool certificateCurrent(SSL_CTX* context, const std::string& path, std::string& error) {
    X509* certificate = SSL_CTX_get0_certificate(context);
    if (!certificate) {
        error = "no certificate in " + path;
        return false;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) <= 0) {
        error = "the TLS certificate " + path + " expired on " + timeText(X509_get0_notAfter(certificate));
        return false;
    }
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) >= 0) {
        error = "the TLS certificate " + path + " is not valid before " + timeText(X509_get0_notBefore(certificate));
        return false;
    }
    return true;
}

struct CipherParts {
    std::string suites;  // TLS 1.3
    std::string list;    // TLS 1.2
};

CipherParts splitCiphers(const std::string& ciphers) {
    CipherParts parts;
    std::size_t start = 0;
    while (start <= ciphers.size()) {
        std::size_t end = ciphers.find(':', start);
        if (end == std::string::npos) end = ciphers.size();
        const std::string name = ciphers.substr(start, end - start);
        std::string& into = name.rfind("TLS_", 0) == 0 ? parts.suites : parts.list;
        if (!name.empty()) into += (into.empty() ? "" : ":") + name;
        start = end + 1;
    }
    return parts;
}

// Applies the parts that are given; the other protocol keeps its default.
bool applyCiphers(SSL_CTX* context, const std::string& ciphers) {
    const CipherParts parts = splitCiphers(ciphers);
    if (parts.suites.empty() && parts.list.empty()) return false;
    if (!parts.suites.empty() && SSL_CTX_set_ciphersuites(context, parts.suites.c_str()) != 1) return false;
    if (!parts.list.empty() && SSL_CTX_set_cipher_list(context, parts.list.c_str()) != 1) return false;
    return true;
}

bool loadCredentials(SSL_CTX* context, const TlsServerSetup& setup, std::string& error) {
    if (SSL_CTX_use_certificate_chain_file(context, setup.certificatePath.c_str()) != 1) {
        error = "cannot load the TLS certificate " + setup.certificatePath + ": " + lastTlsError();
        return false;
    }
    if (!certificateCurrent(context, setup.certificatePath, error)) return false;
    if (!keyFileGuarded(setup.keyPath, error)) return false;
    // OpenSSL compares the key with the certificate as it loads it.
    const bool loaded = SSL_CTX_use_PrivateKey_file(context, setup.keyPath.c_str(), SSL_FILETYPE_PEM) == 1;
    const unsigned long failure = loaded ? 0 : ERR_peek_last_error();
    const bool mismatch = ERR_GET_LIB(failure) == ERR_LIB_X509 && ERR_GET_REASON(failure) == X509_R_KEY_VALUES_MISMATCH;
    if (!loaded && !mismatch) {
        error = "cannot load the TLS key " + setup.keyPath + ": " + lastTlsError();
        return false;
    }
    if (mismatch || SSL_CTX_check_private_key(context) != 1) {
        ERR_clear_error();
        error = "the TLS key " + setup.keyPath + " does not belong to the certificate " + setup.certificatePath;
        return false;
    }
    return true;
}

// The data connection's TlsResumeCheck, held in the SSL object during its handshake.
int resumeCheckIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A ticket's session resumes only under the context it was issued in. When a data connection
// is offered one of another context and its check accepts that context, the connection takes
// the issuer's context for this handshake, so OpenSSL's own comparison lets it resume.
void adoptAcceptedContext(SSL* ssl, const SSL_SESSION* session) {
    const auto* check = static_cast<const TlsResumeCheck*>(SSL_get_ex_data(ssl, resumeCheckIndex()));
    unsigned int length = 0;
    const unsigned char* issuer = SSL_SESSION_get0_id_context(session, &length);
    TlsSessionContext context {};
    if (!check || length != context.size()) return;
    std::memcpy(context.data(), issuer, context.size());
    if ((*check)(context)) SSL_set_session_id_context(ssl, issuer, length);
}

// OpenSSL's own answers for each ticket status, with the one step above for good tickets.
SSL_TICKET_RETURN decideTicket(SSL* ssl, SSL_SESSION* session, const unsigned char*, size_t,
                               SSL_TICKET_STATUS status, void*) {
    switch (status) {
        case SSL_TICKET_EMPTY:
        case SSL_TICKET_NO_DECRYPT: return SSL_TICKET_RETURN_IGNORE_RENEW;
        case SSL_TICKET_SUCCESS:
        case SSL_TICKET_SUCCESS_RENEW:
            adoptAcceptedContext(ssl, session);
            return status == SSL_TICKET_SUCCESS ? SSL_TICKET_RETURN_USE : SSL_TICKET_RETURN_USE_RENEW;
        default: return SSL_TICKET_RETURN_ABORT;
    }
}

void configureContext(SSL_CTX* context, bool kernelSend) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    // A client that closes without close_notify (common after a TLS 1.3 upload) ends its
    // stream like a plain close instead of failing it. Renegotiation only costs us CPU.
    std::uint64_t options = SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION;
    if (kernelSend) options |= SSL_OP_ENABLE_KTLS;
    SSL_CTX_set_options(context, options);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_timeout(context, kTlsSessionLifetimeSeconds);
    // SECURITY: no TLS 1.2 suite without forward secrecy or without AEAD unless --tls-ciphers
    // asks for it. Guarded by test_tls_protocol.py::test_tls12_takes_only_forward_secret_aead_suites.
    SSL_CTX_set_cipher_list(context, kTls12Ciphers);
    SSL_CTX_set_dh_auto(context, 1);  // the DHE suites use the built-in groups of RFC 7919
    SSL_CTX_set_session_ticket_cb(context, nullptr, decideTicket, nullptr);
}

// Leaves the kernel's delayed-ACK mode for the next segments received (it comes back by
// itself once we answer quickly again) and sends an ACK that is pending.
void acknowledgeAtOnce(int socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

int waitSocket(int socket, short events, std::int64_t deadline) {
    pollfd entry {socket, events, 0};
    for (;;) {
        int slice = -1;
        if (deadline >= 0) {
            const std::int64_t left = deadline - monotonicMs();
            if (left <= 0) return 0;
            slice = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        const int ready = ::poll(&entry, 1, slice);
        if (ready < 0 && errno == EINTR) continue;
        return ready;
    }
}

// The handshake itself, on a non-blocking socket, so a client that stalls inside it is
// bounded by the deadline as a whole, not per receive.
TlsAcceptResult runHandshake(SSL* ssl, int socket, std::uint32_t timeoutMs, std::string& detail) {
    const std::int64_t deadline = timeoutMs == 0 ? -1 : monotonicMs() + timeoutMs;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int done = SSL_accept(ssl);
        if (done == 1) return TlsAcceptResult::accepted;
        const int reason = SSL_get_error(ssl, done);
        short events = 0;
        if (reason == SSL_ERROR_WANT_READ) events = POLLIN;
        if (reason == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        if (events == 0) {
            detail = lastTlsError();
            return TlsAcceptResult::failed;
        }
        // A client that writes its ChangeCipherSpec and its Finished in two sends (GnuTLS,
        // lftp's library, does) holds the second under Nagle's algorithm until the first is
        // acknowledged; having just answered, we would delay that ACK by 40 ms, on every data
        // connection. Acknowledging at once lets the Finished follow straight away.
        if (events == POLLIN) acknowledgeAtOnce(socket);
        const int ready = waitSocket(socket, events, deadline);
        if (ready == 0) {
            detail = "handshake not completed in time";
            return TlsAcceptResult::timedOut;
        }
        if (ready < 0) {
            detail = std::strerror(errno);
            return TlsAcceptResult::failed;
        }
    }
}

// Records of a large send are gathered into writes of kTlsWriteBuffer bytes. Added at the
// first send larger than a record, not with the connection: the buffer is mapped on its own,
// and a small file (one record, one write) would pay its mapping and unmapping for nothing.
void gatherWrites(TlsStream& stream, std::size_t length) {
    if (!stream.mayGather || length <= SSL3_RT_MAX_PLAIN_LENGTH) return;
    stream.mayGather = false;
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!buffer) return;
    if (BIO_set_write_buffer_size(buffer, kTlsWriteBuffer) != 1) {
        BIO_free(buffer);
        return;
    }
    BIO* socketBio = SSL_get_wbio(stream.ssl);
    BIO_up_ref(socketBio);  // held by the read side and by the buffer's chain
    SSL_set0_wbio(stream.ssl, BIO_push(buffer, socketBio));  // gives up the write side's own reference
    stream.buffered = true;
}

void flushWrites(TlsStream& stream) {
    if (stream.buffered && BIO_flush(SSL_get_wbio(stream.ssl)) <= 0) stream.sound = false;
}

bool writeAll(TlsStream& stream, const char* data, std::size_t length) {
    while (length > 0) {
        const int piece = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        ERR_clear_error();
        const int written = SSL_write(stream.ssl, data, piece);
        if (written <= 0) {
            stream.sound = false;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

FileSendResult sendFileKernel(TlsStream& stream, int fileDescriptor, std::uint64_t& sent, std::uint64_t limit) {
    off_t offset = ::lseek(fileDescriptor, 0, SEEK_CUR);
    if (offset < 0) return FileSendResult::readFailed;
    constexpr std::uint64_t kChunk = 0x7ffff000;  // the most one sendfile moves on Linux
    const std::uint64_t start = sent;
    for (;;) {
        const std::uint64_t rest = limit - (sent - start);
        ERR_clear_error();
        const ossl_ssize_t n = rest == 0 ? 0 : SSL_sendfile(stream.ssl, fileDescriptor, offset,
                                                           static_cast<std::size_t>(rest < kChunk ? rest : kChunk), 0);
        if (n > 0) {
            offset += n;
            sent += static_cast<std::uint64_t>(n);
            continue;
        }
        // The file's position follows, so the next slice starts where this one ended.
        if (n == 0) return ::lseek(fileDescriptor, offset, SEEK_SET) < 0 ? FileSendResult::readFailed
                                                                          : FileSendResult::complete;
        // SSL_sendfile does not tell which side failed; a file still readable means the socket.
        stream.sound = false;
        char probe;
        return ::pread(fileDescriptor, &probe, 1, offset) >= 0 ? FileSendResult::sendFailed
                                                              : FileSendResult::readFailed;
    }
}

FileSendResult sendFileBuffered(TlsStream& stream, int fileDescriptor, std::uint64_t& sent, std::uint64_t limit) {
    // No larger than the file: a buffer of kTlsWriteBuffer is mapped and unmapped on its own
    // (a cost that dwarfs a small file's), and it is never cleared, as it is filled before use.
    std::size_t size = kTlsWriteBuffer;
    struct stat status {};
    if (::fstat(fileDescriptor, &status) == 0 && status.st_size >= 0 &&
        static_cast<std::uint64_t>(status.st_size) < size)
        size = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 1;
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    const std::uint64_t start = sent;
    for (;;) {
        const std::uint64_t rest = limit - (sent - start);
        if (rest == 0) break;
        const ssize_t n = ::read(fileDescriptor, buffer.get(), rest < size ? rest : size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileSendResult::readFailed;
        if (n == 0) break;
        gatherWrites(stream, static_cast<std::size_t>(n));
        if (!writeAll(stream, buffer.get(), static_cast<std::size_t>(n))) return FileSendResult::sendFailed;
        sent += static_cast<std::uint64_t>(n);
    }
    flushWrites(stream);
    return stream.sound ? FileSendResult::complete : FileSendResult::sendFailed;
}

}  // namespace

namespace {

// A configured context with the certificate and key loaded; nullptr with the reason.
SSL_CTX* makeContext(bool kernelSend, const TlsServerSetup& setup, std::string& error) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        error = "cannot set up TLS: " + lastTlsError();
        return nullptr;
    }
    configureContext(context, kernelSend);
    if (!loadCredentials(context, setup, error)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    if (!setup.ciphers.empty() && !applyCiphers(context, setup.ciphers)) {
        ERR_clear_error();
        error = "no usable cipher in --tls-ciphers=" + setup.ciphers;
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// A new reference to the context new control connections get.
SSL_CTX* currentContext(TlsServer& server) {
    const std::lock_guard lock(server.mutex);
    SSL_CTX_up_ref(server.context);
    return server.context;
}

}  // namespace

void TlsServerDeleter::operator()(TlsServer* server) const {
    if (!server) return;
    SSL_CTX_free(server->context);
    delete server;
}

void TlsStreamDeleter::operator()(TlsStream* stream) const {
    if (!stream) return;
    if (!stream->ssl) {
        delete stream;
        return;
    }
    if (stream->sound && SSL_is_init_finished(stream->ssl)) {
        ERR_clear_error();
        SSL_shutdown(stream->ssl);  // our close_notify; the peer's is not waited for
        flushWrites(*stream);
    }
    // A control connection's session is of no use once the connection is gone; no later
    // connection may resume it.
    if (stream->role == TlsRole::control) {
        if (SSL_SESSION* session = SSL_get_session(stream->ssl))
            SSL_CTX_remove_session(SSL_get_SSL_CTX(stream->ssl), session);
    }
    SSL_free(stream->ssl);
    ERR_clear_error();
    delete stream;
}

TlsServerOwner createTlsServer(const TlsServerSetup& setup, std::string& error) {
    TlsServerOwner server(new TlsServer);
    server->kernelSend = kernelTlsAvailable();
    server->context = makeContext(server->kernelSend, setup, error);
    if (!server->context) return nullptr;
    return server;
}

bool reloadTlsServer(TlsServer& server, const TlsServerSetup& setup, std::string& error) {
    SSL_CTX* renewed = makeContext(server.kernelSend, setup, error);
    if (!renewed) return false;
    SSL_CTX* previous = nullptr;
    {
        const std::lock_guard lock(server.mutex);
        previous = std::exchange(server.context, renewed);
    }
    // Connections made under the previous context hold references of their own to it.
    SSL_CTX_free(previous);
    return true;
}

std::string tlsCertificateSerial(TlsServer& server) {
    SSL_CTX* context = currentContext(server);
    std::string text;
    if (X509* certificate = SSL_CTX_get0_certificate(context)) {
        if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr)) {
            if (char* hex = BN_bn2hex(serial)) {
                text = hex;
                OPENSSL_free(hex);
            }
            BN_free(serial);
        }
    }
    SSL_CTX_free(context);
    return text;
}

bool tlsCipherListValid(const std::string& ciphers) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) return false;
    const bool valid = applyCiphers(context, ciphers);
    SSL_CTX_free(context);
    ERR_clear_error();
    return valid;
}

bool tlsKernelSend(const TlsServer& server) { return server.kernelSend; }

TlsSessionContext newTlsSessionContext() {
    TlsSessionContext context {};
    // Without randomness connections could share a context, and the binding would be void.
    if (RAND_bytes(context.data(), static_cast<int>(context.size())) != 1) std::abort();
    return context;
}

TlsStreamOwner acceptTls(TlsServer& server, int socket, TlsRole role, const TlsSessionContext& context,
                         bool requireResumption, std::uint32_t timeoutMs, TlsAcceptResult& result,
                         std::string& detail, const TlsResumeCheck* mayResumeOther, const TlsStream* control) {
    ERR_clear_error();
    TlsStreamOwner stream(new TlsStream);
    stream->role = role;
    stream->sound = false;  // nothing to close before the handshake is done
    // A data connection stays under its control connection's context, which its session
    // was made in, even when a reload has replaced the server's since.
    SSL_CTX* under = control ? SSL_get_SSL_CTX(control->ssl) : nullptr;
    if (under) SSL_CTX_up_ref(under);
    else under = currentContext(server);
    stream->ssl = SSL_new(under);
    SSL_CTX_free(under);  // the SSL object holds its own reference
    BIO* socketBio = stream->ssl ? BIO_new_socket(socket, BIO_NOCLOSE) : nullptr;
    if (!socketBio) {
        result = TlsAcceptResult::failed;
        detail = lastTlsError();
        return nullptr;
    }
    SSL_set_session_id_context(stream->ssl, context.data(), static_cast<unsigned>(context.size()));
    if (role != TlsRole::control) {
        // Data connections resume the control connection's session: new tickets would only
        // cost time. An upload's ciphertext is read ahead in large blocks; a download's
        // records are gathered for large writes once a send needs it (gatherWrites).
        SSL_set_num_tickets(stream->ssl, 0);
        SSL_set_read_ahead(stream->ssl, 1);
        if (role == TlsRole::upload) SSL_set_default_read_buffer_len(stream->ssl, kTlsReadBuffer);
        stream->mayGather = role == TlsRole::data && !server.kernelSend;
    }
    SSL_set_bio(stream->ssl, socketBio, socketBio);
    if (role != TlsRole::control && mayResumeOther)
        SSL_set_ex_data(stream->ssl, resumeCheckIndex(), const_cast<TlsResumeCheck*>(mayResumeOther));
    setNonBlocking(socket, true);
    result = runHandshake(stream->ssl, socket, timeoutMs, detail);
    setNonBlocking(socket, false);
    SSL_set_ex_data(stream->ssl, resumeCheckIndex(), nullptr);
    if (result != TlsAcceptResult::accepted) return nullptr;
    stream->sound = true;
    // SECURITY: a data connection must continue this control connection's own session (or
    // one its check accepted); anyone else who reached the data port (or a client of another
    // session) is refused. Guarded by
    // test_tls_clients.py::test_data_connections_bound_to_their_own_session.
    if (requireResumption && SSL_session_reused(stream->ssl) != 1) {
        result = TlsAcceptResult::notResumed;
        detail = "the data connection did not resume the control connection's TLS session";
        return nullptr;
    }
    return stream;
}

std::int64_t tlsSend(TlsStream& stream, const char* data, std::size_t length) {
    gatherWrites(stream, length);
    if (!writeAll(stream, data, length)) return -1;
    flushWrites(stream);
    return stream.sound ? static_cast<std::int64_t>(length) : -1;
}

std::int64_t tlsReceive(TlsStream& stream, char* buffer, std::size_t length) {
    const int limit = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    ERR_clear_error();
    int received = SSL_read(stream.ssl, buffer, limit);
    if (received <= 0) {
        const int reason = SSL_get_error(stream.ssl, received);
        if (reason == SSL_ERROR_ZERO_RETURN) return 0;
        stream.sound = false;
        return -1;
    }
    // Records already read ahead are taken in the same call.
    while (received < limit && SSL_has_pending(stream.ssl) == 1 &&
           (stream.role != TlsRole::control || SSL_pending(stream.ssl) > 0)) {
        const int more = SSL_read(stream.ssl, buffer + received, limit - received);
        if (more <= 0) break;  // the end or a failure shows again at the next call
        received += more;
    }
    return received;
}

bool tlsHasBuffered(const TlsStream& stream) { return SSL_has_pending(stream.ssl) == 1; }

FileSendResult tlsSendFile(TlsStream& stream, int fileDescriptor, std::uint64_t& sent, std::uint64_t limit) {
    if (BIO_get_ktls_send(SSL_get_wbio(stream.ssl))) return sendFileKernel(stream, fileDescriptor, sent, limit);
    return sendFileBuffered(stream, fileDescriptor, sent, limit);
}

std::string tlsProtocol(const TlsStream& stream) { return SSL_get_version(stream.ssl); }

}  // namespace platform
