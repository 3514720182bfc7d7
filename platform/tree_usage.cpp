// A directory tree measured with fts, which walks without recursion and never follows a link.
#include "platform/tree_usage.h"

#include <fts.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Ends the walk on the early return for an unreadable root as well as the normal one; a failed
// fts_open leaves null, which must not reach fts_close.
struct FtsCloser {
    FTS* handle;
    ~FtsCloser() {
        if (handle) fts_close(handle);
    }
};

}  // namespace

bool measureTree(const std::string& hostDir, TreeUsage& usage, std::string& error) {
    usage = {};
    std::string path = hostDir.empty() ? std::string("/") : hostDir;
    char* roots[] = {path.data(), nullptr};
    // FTS_NOCHDIR keeps fts from changing the working directory, which the whole process shares.
    FtsCloser walk {fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr)};
    if (!walk.handle) {
        error = std::strerror(errno);
        return false;
    }
    while (FTSENT* entry = fts_read(walk.handle)) {
        switch (entry->fts_info) {
            case FTS_F:
                usage.bytes += static_cast<std::uint64_t>(entry->fts_statp->st_size);
                usage.files += 1;
                break;
            case FTS_DNR:
            case FTS_ERR:
            case FTS_NS:
                // Level 0 is hostDir itself, so the measurement fails; an unreadable entry deeper
                // down is passed over and the walk goes on.
                if (entry->fts_level == 0) {
                    error = std::strerror(entry->fts_errno);
                    return false;
                }
                break;
            default: break;
        }
    }
    return true;
}

}  // namespace platform
