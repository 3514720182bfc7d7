// The three forms of a path and the access rights of a user.
//
//   virtual path   what the client sees; begins with "/", "/" is the user's root
//   real path      rootDir followed by the virtual path: "/" drive letter "/" path;
//                  every access check and every directory list works on it
//   platform path  drive letter, ":", "/" path; every file-system call gets it
//
// A command turns its argument into a real path with resolvePath, checks it with one of the
// can* functions and touches the disk only through the confined layer of user_files.h, which
// checks the rights again where the path was resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/settings/settings.h"  // kPathBuffer
#include "platform/confined.h"

namespace velmora {

// A joined path (current directory and argument) and a real path hold at most this many
// characters; a longer one is refused (resolvePath returns 0), and the caller answers as
// for access denied.
inline constexpr std::size_t kMaxPathLength = kPathBuffer - 1;

// A real path shorter than this names no file: "/", a drive letter, "/" and one character.
inline constexpr std::size_t kShortestFilePath = 4;

// Joins `argument` with `cwd` (which ends with "/"), removes the dot moves without ever
// leaving the root and puts `rootDir` in front. Every "\" of `argument` becomes "/" in place.
// Writes the virtual path to `virtualPath` and the real path to `realPath` when given.
// Returns the length of the real path, or 0 when no real-path buffer is given. A path that
// does not fit kMaxPathLength gives 0 and leaves both outputs empty.
std::size_t resolvePath(const std::string& rootDir, const std::string& cwd, std::string& argument,
                        std::string* virtualPath, std::string* realPath);

// Whether a client may give this name to a new file or directory: not when it holds a byte
// below 0x20 or 0x7F. Such a byte (a CR LF above all) would forge lines wherever the name is
// shown later: listings, replies, logs.
bool isCreatableName(const std::string& argument);

// "/c/ftp/x" becomes "c:/ftp/x" in place; the real path "/" becomes "" (no file-system call
// accepts it).
void toPlatformPath(std::string& path);
// The reverse: "c:/ftp/x" becomes "/c/ftp/x" in place, as replies show paths.
void fromPlatformPath(std::string& path);

// The real path a real path leads to on disk: the symbolic links of its existing part resolved
// (of its directory part only, without `followLast`), on the same drive. Nothing when it
// leads off the drive, or a component exists but cannot be resolved (a dangling link).
std::optional<std::string> resolvedRealPath(const std::string& realPath, bool followLast);

// The real path of a host path on the drive of `driveLetter`; nothing when it lies elsewhere.
std::optional<std::string> hostToRealPath(const std::string& hostPath, char driveLetter);

// A real path split for the confined file layer: the host directory of the user's root (of
// the drive, for a whole-machine user, `rootDir` empty) and the path below it. Nothing when
// the path does not lie under the root or its drive is unknown.
std::optional<platform::BeneathPath> beneathRoot(const std::string& rootDir, const std::string& realPath);

// True when `realPath` lies in a directory of `allow` and in none of `deny`. Drive letters
// compare case-blind; the rest of a path byte for byte on a case-sensitive drive and
// case-blind on a case-blind one (platform::Drive::caseBlind).
bool checkAccess(const std::string& realPath, const std::vector<std::string>& allow,
                 const std::vector<std::string>& deny);

// The user's read, write and upload rights on a real path; false for slot -1 and for an
// empty path. Each list is checked on the path as named and on the path its directory part
// leads to (resolvedRealPath), so a link cannot grant at its target what the lists deny there.
bool canRead(std::int32_t userIndex, const std::string& realPath);
bool canWrite(std::int32_t userIndex, const std::string& realPath);
bool canUpload(std::int32_t userIndex, const std::string& realPath);

// Whether a directory may be entered or looked into: it lies in a readable directory or
// above one (so the user can walk down to it), and in no read-denied directory; as named and
// as its links lead (the last component followed too).
bool canEnterDirectory(std::int32_t userIndex, const std::string& realPath);

}  // namespace velmora
