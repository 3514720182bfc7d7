// The file of an upload: opened as its command says, committed into place or discarded so
// that the disk is as it was.
#include "daemon/transfer/file_transfer.h"

#include "platform/confined.h"
#include "platform/file_io.h"
#include "platform/find.h"

namespace velmora {

namespace {

constexpr unsigned kNewFileMode = 0666;  // narrowed by the daemon's umask

// The data goes into a file without a name, given the entry's name by commit.
UploadOpen openNameless(UploadFile& file, UploadKind kind, unsigned mode, std::uint64_t size) {
    file.kind = kind;
    if (!platform::createUploadFile(file.entry, mode, file.target)) return UploadOpen::failed;
    platform::reserveFileSpace(file.target.fd.get(), size);
    file.reserved = size > 0;
    return UploadOpen::opened;
}

}  // namespace

UploadOpen openUpload(UploadFile& file, platform::HeldEntry entry, UploadKind kind, std::uint64_t size) {
    file.entry = std::move(entry);
    unsigned mode = kNewFileMode;
    const platform::EntryKind existing = platform::entryKind(file.entry, mode);
    if (existing == platform::EntryKind::other) return UploadOpen::notPlainFile;
    if (existing == platform::EntryKind::missing) {
        if (kind == UploadKind::resume) return UploadOpen::missing;
        return openNameless(file, UploadKind::create, kNewFileMode, size);
    }
    switch (kind) {
        case UploadKind::create: return UploadOpen::exists;
        case UploadKind::replace: {
            platform::FindRecord replaced;
            if (platform::describeHeld(file.entry, replaced) == 0) file.previousLength = static_cast<std::int64_t>(replaced.size);
            return openNameless(file, kind, mode, size);
        }
        case UploadKind::append:
        case UploadKind::resume: break;
    }
    std::int64_t length = 0;
    platform::UniqueFd changed(platform::openForChange(file.entry, length));
    if (!changed.valid()) return UploadOpen::failed;
    file.previousLength = length;
    if (kind == UploadKind::resume) {
        const auto offset = static_cast<std::int64_t>(size);
        if (offset > length) return UploadOpen::beyondEnd;
        if (!platform::keepTail(changed.get(), file.entry, offset, file.tail)) return UploadOpen::failed;
        length = offset;
    }
    file.kind = kind;
    file.oldLength = length;
    file.changed = std::move(changed);
    return UploadOpen::opened;
}

bool UploadFile::commit(std::uint64_t received) {
    if (changed.valid()) {
        changed.reset();
        tail = platform::KeptTail {};
        return true;
    }
    if (!target.fd.valid()) return false;
    // The end of a reservation made for the announced size goes. Without one the new file
    // already ends at its last received byte, and a truncation would be a journalled change
    // of nothing.
    if (reserved && !platform::truncateFileTo(target.fd.get(), static_cast<std::int64_t>(received))) return false;
    const bool placed = kind == UploadKind::replace ? platform::replaceWithUpload(target, entry)
                                                    : platform::linkUpload(target, entry);
    platform::dropUpload(target, entry);
    return placed;
}

// The replaced file untouched, the appended file at its old length, the resumed file as it
// was, a new file never named.
void UploadFile::discard() {
    if (changed.valid()) {
        if (kind == UploadKind::resume)
            platform::restoreTail(changed.get(), tail);
        else
            platform::truncateFileTo(changed.get(), oldLength);
        changed.reset();
        return;
    }
    if (target.fd.valid()) platform::dropUpload(target, entry);
}

}  // namespace velmora
