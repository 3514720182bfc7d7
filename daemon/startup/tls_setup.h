// TLS at start: the mode's default, the options that only make sense together, and the
// server context made from the certificate and key before any client is served.
#pragma once

#include <string>

#include "daemon/settings/settings.h"

namespace velmora {

struct TlsSetupResult {
    int exitCode = 0;    // 0 ready; 2 options that do not go together; 1 unusable files
    std::string error;   // one line, without "velmorad: " and without a line end
};

TlsSetupResult setUpTls(TlsSettings& tls, bool classicDialect);

// SIGHUP: loads the certificate and key files again (a renewal) for new connections, and
// says so; files that cannot be used leave the certificate in use as it is, with the reason
// logged.
void reloadTlsCertificate(const TlsSettings& tls);

// The line that says once how TLS downloads go out, for the command log.
std::string tlsSendPathLine(const TlsSettings& tls);

}  // namespace velmora
