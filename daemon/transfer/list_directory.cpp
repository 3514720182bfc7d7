// listDirectory: the handler of LIST and NLST; statusListing: STAT with a path, the same
// listing over the control connection.
#include "daemon/session/metrics.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/listing.h"
#include "daemon/users/find_entry.h"
#include "daemon/users/paths.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

// The directory part a client wrote ("a/b/" of "a/b/*.txt"), and what stands in front of the
// names when the path names a directory itself ("a/b/" of "a/b"). The current directory
// ("", ".") gives bare names.
void setNamePrefixes(ListOptions& options, const std::string& path) {
    if (path.empty() || path == "." || path == "./") return;
    const std::size_t slash = path.rfind('/');
    options.namePrefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    options.openedPrefix = path.back() == '/' ? path : path + "/";
}

// Reads the options and the path of the argument and walks it into `options.output`.
void walkArgument(Connection& connection, const std::string& argument, ListOptions& options, LineWriter lineWriter) {
    options.rootDir = connection.root;
    InsertOperation insert = insertByName;
    std::string path = argument.substr(readListOptions(argument, options, insert, lineWriter));
    if (lineWriter == writeShortLine && insert == insertByName) options.detail = platform::FindDetail::namesAndKinds;
    if (lineWriter == writeShortLine && !serverSettings().classicDialect) setNamePrefixes(options, path);

    std::string realPath;
    // A path that does not fit the path buffer lists nothing, like one that does not exist.
    if (resolvePath(options.rootDir, connection.cwd, path, nullptr, &realPath) > 0) {
        if (realPath.size() > 1 && realPath.back() == '/') realPath.pop_back();
        const std::size_t slash = realPath.rfind('/');
        if (options.recursive && platform::hasWildcard(std::string_view(realPath).substr(slash + 1))) {
            // The directory a pattern searches is open from the start.
            const auto identity = directoryIdentityBeneath(options.rootDir, realPath.substr(0, slash));
            if (identity) options.openLevels.push_back(*identity);
        }
        walkDirectory(connection.userIndex, options, realPath, insert, lineWriter);
        flushListing(options);
    }
}

}  // namespace

void listDirectory(Connection& connection, std::string argument, LineWriter lineWriter) {
    platform::DataStream stream;
    if (!openDataConnection(connection, stream)) return;
    ListOptions options;
    options.stream = &stream;
    options.transferType = connection.transferType;
    walkArgument(connection, argument, options, lineWriter);
    platform::closeDataStream(stream);
    countMetric(metrics().listings);
    sendReply(connection, 226, "Transfer complete.");
}

void statusListing(Connection& connection, std::string argument) {
    sendContentLine(connection, 213, "Status of" + argument + ":");
    // The long lines go out as continuation lines: each ends in CR LF and none begins with
    // three digits and a blank.
    // The lines go out on the control connection, through its TLS stream when it has one:
    // the stream is lent to the listing for the walk and taken back before the last reply.
    platform::DataStream control;
    control.socket = connection.ctrlSocket;
    control.tls = std::move(connection.controlTls);
    ListOptions options;
    options.stream = &control;
    options.transferType = 'A';
    walkArgument(connection, argument, options, writeLongLine);
    connection.controlTls = std::move(control.tls);
    sendReply(connection, 213, "End of status");
}

}  // namespace velmora
