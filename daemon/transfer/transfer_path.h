// The argument of a transfer command and the forms of the path it names.
#pragma once

#include <optional>
#include <string>

#include "daemon/session/connection.h"

namespace velmora {

struct TransferPath {
    std::string real;      // rootDir and the virtual path: what the access checks see
    std::string platform;  // drive letter, ":", path: what the transfer log shows
};

// Resolves `argument` inside the user's root. False when the joined path is too long; the
// caller answers as for a refused access.
bool resolveTransferPath(const Connection& connection, std::string& argument, TransferPath& path);

}  // namespace velmora
