// The forms of the path a transfer command names.
#include "daemon/transfer/transfer_path.h"

#include "daemon/users/paths.h"

namespace velmora {

bool resolveTransferPath(const Connection& connection, std::string& argument, TransferPath& path) {
    if (resolvePath(connection.root, connection.cwd, argument, nullptr, &path.real) == 0)
        return false;
    path.platform = path.real;
    toPlatformPath(path.platform);
    return true;
}

}  // namespace velmora
