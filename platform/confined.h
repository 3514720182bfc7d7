// The one door to a user's files: every operation resolves its path beneath a confining
// directory (the user's root) in the kernel, and acts on what was resolved.
//
// The threat is a local writer of the tree (another account, another service) that swaps a
// directory for a link while the daemon works: a path checked and then walked again could be
// led anywhere between the two steps. Here nothing is walked twice. The directory that holds
// an entry is opened beneath the root once (openat2 with RESOLVE_BENEATH: links are followed
// only while they stay beneath it; where the kernel lacks openat2, one component at a time
// with O_NOFOLLOW, refusing every link), the caller checks its rights on where that directory
// really lies (`dirHost`, read from the descriptor), and the operation is an *at call on the
// held directory and the last name, never following a final link. A final link is followed
// only by `openBeneath`, again beneath the root, and the caller checks the place it reached.
//
// What stays possible: a local writer who renames a held directory out of the root after it
// was opened moves the operation with it (the descriptor follows the directory), and hard
// links are not detected. Neither can be made by an FTP client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/find.h"
#include "platform/unique_fd.h"

namespace platform {

// A path below a confining directory: the directory's host path and the path beneath it,
// "" for the directory itself. Callers have removed every dot component.
struct BeneathPath {
    std::string rootHost;
    std::string relative;
};

// The directory that holds an entry, held open beneath the root, and the entry's name.
struct HeldEntry {
    UniqueFd dir;          // a directory beneath the root (O_PATH)
    std::string name;      // the last component; "." for the root itself
    std::string dirHost;   // where `dir` lies now, every link resolved
};

// Holds the directory part of `path` beneath its root. 0, kErrorPathNotFound when that
// directory does not exist (or leads out of the root), kErrorAccessDenied when it cannot be
// opened or its place cannot be told.
int holdEntry(const BeneathPath& path, HeldEntry& entry);

// Resolves by the component walk even where the kernel has openat2, as on kernels without
// it; for tests of that walk.
void useComponentWalk(bool walk);

// What `openBeneath` opens: a handle for status only, a directory to read, a regular file to
// read (a FIFO or device is refused, never waited on).
enum class OpenKind { status, directory, readFile };

// Opens `path` itself beneath its root, a final link followed while it stays beneath; -1
// when it does not exist there. `host` receives where the opened object lies. On -1,
// `missing` (when given) tells whether nothing of that name was there (ENOENT, ENOTDIR, or a link out of the root)
// rather than something that could not be opened as asked.
int openBeneath(const BeneathPath& path, OpenKind kind, std::string& host, bool* missing = nullptr);

// A handle for status only of `relative` beneath an open root directory, a final link
// followed while it stays beneath; -1 when nothing is there. `host` receives its place.
int openStatusBeneath(int rootFd, const std::string& relative, std::string& host);

// Status of an opened object as a search would report it, under the given name.
int describeOpened(int fd, std::string_view name, FindRecord& record);

// Status of a held entry itself (a link as a link). 0 or kErrorFileNotFound.
int describeHeld(const HeldEntry& entry, FindRecord& record);

// Operations on a held entry; 0 or a result code of platform/find.h. None follows a final
// link: a link is removed, renamed or refused as itself.
int makeDirectory(const HeldEntry& entry);
int removeDirectory(const HeldEntry& entry);
int removeFile(const HeldEntry& entry);  // never a directory
// An existing entry of the new name is never replaced: the move fails instead.
int moveEntry(const HeldEntry& from, const HeldEntry& to);

// At most `limit` bytes from the start of an opened file; false when it cannot be read.
bool readOpenedHead(int fd, std::size_t limit, std::string& content);

// Sets the last-write time of an opened file to `seconds` since 1970 (UTC).
int setModifiedTime(int fd, std::int64_t seconds);

// ---- Uploads ----------------------------------------------------------------------------
// An upload is received into a file with no name in the target's directory, so nothing of it
// is visible, and nothing survives a crash, before `linkUpload` or `replaceWithUpload` gives
// it its name. Where the file system cannot make an unnamed file, a named temporary
// (isUploadTemporary) stands in; such names are never listed, and those of a crash are removed
// at the next start (removeStaleUploads).

// What a name is in its held directory: missing, a regular file (its permission bits to
// `mode`), or something else (a directory, a link, a device).
enum class EntryKind { missing, regular, other };
EntryKind entryKind(const HeldEntry& entry, unsigned& mode);

struct UploadTarget {
    UniqueFd fd;               // where the data goes
    std::string tempName;      // a named temporary in the held directory, when not unnamed
};

// A new file for an upload into the held directory, with the given permission bits.
bool createUploadFile(const HeldEntry& entry, unsigned mode, UploadTarget& target);
// Gives the upload the entry's name; false when the name exists by now or cannot be made.
bool linkUpload(UploadTarget& target, const HeldEntry& entry);
// Puts the upload in place of the entry in one step.
bool replaceWithUpload(UploadTarget& target, const HeldEntry& entry);
// Forgets an upload that is not to be kept.
void dropUpload(UploadTarget& target, const HeldEntry& entry);

// An existing regular file opened for writing in place (an append or a resumed upload); -1
// when it is missing, a link or not a regular file. `length` gets its length.
int openForChange(const HeldEntry& entry, std::int64_t& length);

// What a resumed upload overwrites, kept aside until it succeeds: the bytes from `offset` to
// the end and the file's times.
struct KeptTail {
    UniqueFd copy;               // an unnamed file holding the bytes from `offset` on
    std::int64_t offset = 0;
    std::int64_t length = 0;     // how many bytes were kept
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
};
// Keeps the tail of `fd` from `offset` and cuts the file there, positioned at its end.
bool keepTail(int fd, const HeldEntry& entry, std::int64_t offset, KeptTail& tail);
// Puts the file back as it was before keepTail.
bool restoreTail(int fd, const KeptTail& tail);

bool isUploadTemporary(std::string_view name);

// Where named temporaries are noted while they exist, so a start after a crash finds them: a
// private directory of the daemon (its run directory). Without it none are noted.
void setUploadJournal(const std::string& dirHostPath);
// Removes the named temporaries that an earlier process noted and left; their count.
int removeStaleUploads();

}  // namespace platform
