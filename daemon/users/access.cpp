// Access rights: a real path against the user's six directory lists.
#include "daemon/users/letter_case.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "daemon/users/user_table.h"
#include "platform/drives.h"

namespace velmora {

namespace {

bool endsWithSlash(const std::string& text) { return !text.empty() && text.back() == '/'; }

// `path` lies in directory `entry`: the entry is a prefix that ends at a component
// boundary, so "/c/ftp/pub" never matches its sibling "/c/ftp/public".
bool liesIn(const std::string& path, const std::string& entry) {
    if (path.compare(0, entry.size(), entry) != 0) return false;
    return path.size() == entry.size() || path[entry.size()] == '/' || endsWithSlash(entry);
}

// `path` names a directory on the way down to `entry`.
bool liesAbove(const std::string& path, const std::string& entry) {
    if (entry.compare(0, path.size(), path) != 0) return false;
    return entry.size() == path.size() || entry[path.size()] == '/' || endsWithSlash(path);
}

// The form in which a real path or list entry is compared: the drive letter in lower case,
// the rest as written on a case-sensitive drive, all in lower case on a case-blind one.
// SECURITY: on a case-sensitive file system "/c/home/PUB" is another directory than the
// listed "/c/home/pub" and must not share its rights. Guarded by
// test_hardening.py::test_directory_lists_compare_letter_case_on_a_case_sensitive_drive and
// CheckAccess.MatchesWholeComponentsAndLetDenyWin.
std::string comparable(const std::string& path) {
    if (path.size() < 2 || path.front() != '/' || (path.size() > 2 && path[2] != '/')) return toLowerCase(path);
    const platform::Drive* drive = platform::findDrive(platform::driveMap(), path[1]);
    if (!drive || drive->caseBlind) return toLowerCase(path);
    std::string form = path;
    if (form[1] >= 'A' && form[1] <= 'Z') form[1] = static_cast<char>(form[1] - 'A' + 'a');
    return form;
}

bool anyLiesIn(const std::string& path, const DirList& list) {
    for (const auto& listed : list)
        if (liesIn(path, comparable(listed))) return true;
    return false;
}

bool canEnter(const std::string& path, const DirList& readable) {
    for (const auto& listed : readable) {
        const std::string entry = comparable(listed);
        // The directory itself must lie strictly below the entry (or the entry end with
        // "/") for the first form; equality is covered by the second.
        const bool below = path.compare(0, entry.size(), entry) == 0 &&
                           ((path.size() > entry.size() && path[entry.size()] == '/') || endsWithSlash(entry));
        if (below || liesAbove(path, entry)) return true;
    }
    return false;
}

}  // namespace

bool checkAccess(const std::string& realPath, const DirList& allow, const DirList& deny) {
    // SECURITY: only real paths (which begin with "/") are ever granted; an empty list or
    // an empty path grants nothing, and any deny entry wins over every allow entry. Guarded by
    // CheckAccess.MatchesWholeComponentsAndLetDenyWin and
    // test_hardening.py::test_write_denied_list_wins_inside_a_write_directory.
    if (realPath.empty() || realPath.front() != '/') return false;
    const std::string path = comparable(realPath);
    return anyLiesIn(path, allow) && !anyLiesIn(path, deny);
}

// SECURITY: the lists hold on the path as named and on the path its links lead to: a link in
// a granted directory that points into a denied one grants nothing there. Every opening checks
// the place the confined layer resolved as well, so without this only the rights a listing
// offers would lie. Guarded by test_dialect_rfc3659.py::test_perm_facts_hold_where_a_link_leads.
bool checkNamedAndResolved(const std::string& realPath, const DirList& allow, const DirList& deny) {
    if (!checkAccess(realPath, allow, deny)) return false;
    const auto resolved = resolvedRealPath(realPath, false);
    return resolved && checkAccess(*resolved, allow, deny);
}

bool canRead(std::int32_t userIndex, const std::string& realPath) {
    const UserEntry* entry = userEntry(userIndex);
    return entry && checkNamedAndResolved(realPath, entry->readDirs, entry->noReadDirs);
}

bool canWrite(std::int32_t userIndex, const std::string& realPath) {
    const UserEntry* entry = userEntry(userIndex);
    return entry && checkNamedAndResolved(realPath, entry->writeDirs, entry->noWriteDirs);
}

bool canUpload(std::int32_t userIndex, const std::string& realPath) {
    const UserEntry* entry = userEntry(userIndex);
    return entry && checkNamedAndResolved(realPath, entry->uploadDirs, entry->noUploadDirs);
}

bool canEnterDirectory(std::int32_t userIndex, const std::string& realPath) {
    const UserEntry* entry = userEntry(userIndex);
    // SECURITY: no user, or a refused (empty) path, enters nothing. The link check below
    // refuses such a path too; with both gone "" would walk down to every readable directory.
    // Guarded by AccessRights.EnteringWalksDownToReadableDirectories.
    if (!entry || realPath.empty() || realPath.front() != '/') return false;
    // The machine root of a whole-machine user only lists the drives.
    if (realPath == "/") return true;
    const std::string path = comparable(realPath);
    if (!canEnter(path, entry->readDirs) || anyLiesIn(path, entry->noReadDirs)) return false;
    // SECURITY: a directory reached through a link is entered only where its target may be.
    // A second line: the confined layer checks the place it opened too; with that check also
    // gone, test_confined_listing.py::test_a_link_to_a_denied_directory_is_neither_entered_nor_listed
    // fails.
    const auto resolved = resolvedRealPath(realPath, true);
    if (!resolved) return false;
    const std::string target = comparable(*resolved);
    return canEnter(target, entry->readDirs) && !anyLiesIn(target, entry->noReadDirs);
}

bool placeHoldsRight(std::int32_t userIndex, const std::string& place, Right right) {
    const UserEntry* entry = userEntry(userIndex);
    if (!entry) return false;
    switch (right) {
        case Right::none: return true;
        case Right::read: return checkAccess(place, entry->readDirs, entry->noReadDirs);
        case Right::write: return checkAccess(place, entry->writeDirs, entry->noWriteDirs);
        case Right::upload: return checkAccess(place, entry->uploadDirs, entry->noUploadDirs);
        case Right::writeOrUpload:
            return checkAccess(place, entry->writeDirs, entry->noWriteDirs) ||
                   checkAccess(place, entry->uploadDirs, entry->noUploadDirs);
        case Right::enter: {
            if (place.empty() || place.front() != '/') return false;
            const std::string path = comparable(place);
            return canEnter(path, entry->readDirs) && !anyLiesIn(path, entry->noReadDirs);
        }
    }
    return false;
}

}  // namespace velmora
