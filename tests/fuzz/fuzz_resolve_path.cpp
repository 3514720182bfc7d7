// Path resolution with confinement: whatever a client sends, the real path begins with the
// user's root and holds no dot component, and the host path it reaches lies inside the root's
// host directory, past symbolic links that lead out of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "daemon/users/paths.h"
#include "fuzz_check.h"
#include "platform/confined.h"
#include "platform/drives.h"
#include "platform/host_path.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string rootDir;       // real form, "/c/..."
    std::string rootHost;      // canonical host directory of the root
};

// root/ with pub/ and sub/deep/, a link out of it and a link inside; outside/ next to it.
const Tree& tree() {
    static const Tree made = [] {
        char pattern[] = "/tmp/velmora-fuzz-XXXXXX";
        const fs::path base = fs::canonical(::mkdtemp(pattern));
        fs::create_directories(base / "root" / "pub");
        fs::create_directories(base / "root" / "sub" / "deep");
        fs::create_directories(base / "outside");
        fs::create_directory_symlink("../outside", base / "root" / "escape");
        fs::create_directory_symlink("pub", base / "root" / "inner");
        ::setenv("VELMORAD_DRIVES", ("c=" + base.string()).c_str(), 1);
        static const fs::path made = base;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        return Tree {"/c/root", (base / "root").string()};
    }();
    return made;
}

bool hasDotComponent(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part.find_first_not_of('.') == std::string::npos) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Tree& t = tree();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The text before the first NUL-free "|" is the current directory, the rest the argument.
    const std::size_t bar = input.find('|');
    std::string cwd = bar == std::string::npos ? "/" : input.substr(0, bar);
    if (cwd.empty() || cwd.front() != '/') cwd.insert(cwd.begin(), '/');
    if (cwd.back() != '/') cwd += '/';
    std::string argument = bar == std::string::npos ? input : input.substr(bar + 1);
    std::string virtualPath, realPath;
    const std::size_t length = velmora::resolvePath(t.rootDir, cwd, argument, &virtualPath, &realPath);
    if (length == 0) {
        FUZZ_CHECK(realPath.empty() && virtualPath.empty());
        return 0;
    }
    FUZZ_CHECK(length == realPath.size() && length <= velmora::kMaxPathLength);
    FUZZ_CHECK(realPath == t.rootDir + virtualPath);
    FUZZ_CHECK(!virtualPath.empty() && virtualPath.front() == '/');
    FUZZ_CHECK(!hasDotComponent(realPath));
    const auto beneath = velmora::beneathRoot(t.rootDir, realPath);
    if (!beneath) return 0;
    std::string host;
    const platform::UniqueFd opened(platform::openBeneath(*beneath, platform::OpenKind::status, host));
    if (opened.valid()) FUZZ_CHECK(platform::isInsideDir(t.rootHost, host));
    platform::HeldEntry entry;
    if (platform::holdEntry(*beneath, entry) == 0) FUZZ_CHECK(platform::isInsideDir(t.rootHost, entry.dirHost));
    return 0;
}
