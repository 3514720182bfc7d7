// Whole-profile copy between the file and the database stores, checked by reading back.
#include "common/profile_copy.h"

#include <set>

#include "platform/profile_store.h"

namespace velmora {

namespace {

CopyResult failed(std::string error) {
    CopyResult result;
    result.error = std::move(error);
    return result;
}

// Prefers the failure text the store recorded; `fallback` stands in when the handle has none, so
// the message still gives a cause.
std::string reason(const platform::ProfileFile& profile, const std::string& fallback) {
    return platform::profileFailed(profile) ? platform::profileFailure(profile) : fallback;
}

}  // namespace

CopyResult copyProfile(const std::string& from, const std::string& to, bool replace) {
    // SECURITY: the messages name a database without its password. Guarded by
    // test_profile_postgres.py::test_copy_moves_a_profile_file_into_the_database_and_back_byte_exact.
    const std::string shownFrom = platform::profileDisplayName(from);
    const std::string shownTo = platform::profileDisplayName(to);
    std::string failure;
    auto source = platform::openProfile(from, &failure);
    if (!source) return failed("cannot open " + shownFrom + ": " + failure);
    const auto rows = platform::profileRows(*source);
    if (!rows) return failed("cannot read " + shownFrom + ": " + reason(*source, "read error"));
    // The rows are held in memory by now, so the source is closed before the target opens and
    // nothing below reads `from` again.
    source.reset();

    auto target = platform::openProfile(to, &failure);
    if (!target) return failed("cannot open " + shownTo + ": " + failure);
    const auto present = platform::profileApplications(*target);
    // An empty list could mean an empty store or a failed read, so the failure state is checked
    // before `present` is relied on.
    if (platform::profileFailed(*target)) return failed("cannot read " + shownTo + ": " + platform::profileFailure(*target));
    if (!present.empty() && !replace)
        return failed(shownTo + " already holds " + std::to_string(present.size()) +
                      " applications; give --replace to overwrite them");
    // Has work to do only under `replace`. Old applications go before the first write, since a
    // leftover key the source lacks would make the comparison at the end fail.
    for (const std::string& app : present)
        if (!platform::profileDeleteApplication(*target, app))
            return failed("cannot delete " + app + " in " + shownTo + ": " + reason(*target, "write error"));

    CopyResult result;
    // Each row repeats its application's name, so a set counts the distinct ones: Ua/pass, Ua/rt
    // and Ub/pass give 3 rows and 2 applications.
    std::set<std::string> applications;
    for (const auto& [app, key, value] : *rows) {
        if (!platform::profileWriteString(*target, app, key, value))
            return failed("cannot write " + app + "/" + key + " to " + shownTo + ": " + reason(*target, "write error"));
        applications.insert(app);
        ++result.rows;
    }
    result.applications = applications.size();

    // What counts is what the target now holds, not what the writes said.
    const auto written = platform::profileRows(*target);
    if (!written) return failed("cannot read back " + shownTo + ": " + reason(*target, "read error"));
    // A missing, extra or altered row makes the two differ. `ok` is set only after this test, so
    // every earlier return reports a failure.
    if (*written != *rows) return failed(shownTo + " does not read back exactly what was copied");
    result.ok = true;
    return result;
}

}  // namespace velmora
