#include "daemon/transfer/transfer_path.h"

#include "daemon/users/paths.h"

namespace velmora {

namespace {

const std::string& rootOf(const Connection& connection) {
    static const std::string noRoot;
    return connection.rootDir ? *connection.rootDir : noRoot;
}

}  // namespace

std::optional<std::string> commandArgument(const std::string& line) {
    if (line.size() < 5 || line[4] != ' ') return std::nullopt;
    return line.substr(5);
}

bool resolveTransferPath(const Connection& connection, std::string& argument, TransferPath& path) {
    if (resolvePath(rootOf(connection), connection.cwd, argument, nullptr, &path.real) == 0)
        return false;
    path.platform = path.real;
    toPlatformPath(path.platform);
    return true;
}

std::optional<std::string> transferHostPath(const Connection& connection, const TransferPath& path) {
    // SECURITY: a symbolic link inside the tree must not carry a transfer out of the root.
    return toConfinedHostPath(rootOf(connection), path.platform);
}

}  // namespace velmora
