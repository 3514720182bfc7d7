// listDirectory: the handler of LIST and NLST.
#include "daemon/session/replies.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/listing.h"
#include "daemon/users/paths.h"
#include "platform/unique_fd.h"

namespace velmora {

void listDirectory(Connection& connection, std::string argument, LineWriter lineWriter) {
    platform::UniqueFd dataSocket(openDataConnection(connection));
    if (!dataSocket.valid()) return;

    ListOptions options;
    options.dataSocket = dataSocket.get();
    options.transferType = connection.transferType;
    options.rootDir = connection.root;
    InsertOperation insert = insertByName;
    std::string path = argument.substr(readListOptions(argument, options, insert, lineWriter));
    if (lineWriter == writeShortLine && insert == insertByName) options.detail = platform::FindDetail::namesAndKinds;

    std::string realPath;
    // A path that does not fit the path buffer lists nothing, like one that does not exist.
    if (resolvePath(options.rootDir, connection.cwd, path, nullptr, &realPath) > 0) {
        if (realPath.size() > 1 && realPath.back() == '/') realPath.pop_back();
        const std::size_t slash = realPath.rfind('/');
        if (options.recursive && platform::hasWildcard(std::string_view(realPath).substr(slash + 1))) {
            // The directory a pattern searches is open from the start.
            std::string platformPath = realPath.substr(0, slash + 1);
            toPlatformPath(platformPath);
            const auto host = confinedHostPath(options.rootDir, platformPath, LastComponent::follow);
            const auto identity = host ? platform::directoryIdentity(*host) : std::nullopt;
            if (identity) options.openLevels.push_back(*identity);
        }
        walkDirectory(connection.userIndex, options, realPath, insert, lineWriter);
        flushListing(options);
    }
    dataSocket.reset();  // the client sees the end of the listing before the final reply
    sendReply(connection, 226, "Transfer complete.");
}

}  // namespace velmora
