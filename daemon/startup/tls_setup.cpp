// Readies TLS from the long options.
#include "daemon/startup/tls_setup.h"

#include "daemon/startup/long_options.h"
#include "daemon/session/command_log.h"
#include "daemon/session/log_record.h"

namespace velmora {

namespace {

TlsSetupResult usage(std::string text) { return {kUsageExitCode, std::move(text)}; }

// Serves both the first load and the reload, so the two share one fallback: without a key path,
// the key is looked for in the certificate file.
platform::TlsServerSetup serverSetup(const TlsSettings& tls) {
    platform::TlsServerSetup setup;
    setup.certificatePath = tls.certificatePath;
    setup.keyPath = tls.keyPath.empty() ? tls.certificatePath : tls.keyPath;
    setup.ciphers = tls.ciphers;
    return setup;
}

}  // namespace

// Settles tls.mode in place and creates tls.server only when TLS ends up on, so exit code 0 with
// no server means running without TLS.
TlsSetupResult setUpTls(TlsSettings& tls, bool classicDialect) {
    // An explicit mode wins; otherwise the certificate path decides, so a certificate alone gives
    // optional and neither gives off.
    const bool wanted = tls.modeGiven ? tls.mode != TlsMode::off : !tls.certificatePath.empty();
    if (classicDialect) {
        // The classic dialect knows no AUTH, PBSZ or PROT; TLS asked for with it is a mistake.
        if ((tls.modeGiven && tls.mode != TlsMode::off) || tls.implicitPort != 0)
            return usage("--classic has no TLS: leave out --tls and --tls-implicit-port");
        // A certificate path alone is no error here: the mode is forced to off and the files are
        // not loaded.
        tls.mode = TlsMode::off;
        return {};
    }
    if (!tls.modeGiven) tls.mode = wanted ? TlsMode::optional : TlsMode::off;
    if (tls.mode == TlsMode::off) {
        if (tls.implicitPort != 0) return usage("--tls-implicit-port needs TLS: give --tls-cert=FILE");
        return {};
    }
    // Reached only with an explicit mode, since the default turns TLS on only when there is a
    // certificate path.
    if (tls.certificatePath.empty())
        return usage(std::string("--tls=") + (tls.mode == TlsMode::required ? "required" : "optional") +
                     " needs a certificate: --tls-cert=FILE (and --tls-key=FILE)");
    std::string error;
    tls.server = platform::createTlsServer(serverSetup(tls), error);
    if (!tls.server) return {1, error};
    return {};
}

void reloadTlsCertificate(const TlsSettings& tls) {
    if (!tls.server) return;
    std::string error;
    if (platform::reloadTlsServer(*tls.server, serverSetup(tls), error))
        announce("TLS certificate reloaded from " + oneLine(tls.certificatePath) + " (serial " +
                 platform::tlsCertificateSerial(*tls.server) + ") for new connections\r\n");
    else
        reportProblem("TLS certificate not reloaded, the one in use stays: " + oneLine(error) + "\r\n");
}

// Empty without a server, so there is no line to log when TLS is off.
std::string tlsSendPathLine(const TlsSettings& tls) {
    if (!tls.server) return {};
    if (platform::tlsKernelSend(*tls.server)) return "TLS downloads: kernel TLS, SSL_sendfile\r\n";
    return "TLS downloads: no kernel TLS, encrypted in user space and written in 256 KiB blocks\r\n";
}

}  // namespace velmora
