// The plain-text copy of the whole user database that both tools rewrite after a change.
#include "common/text_user_file.h"

#include "common/profile.h"
#include "platform/private_files.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

constexpr const char* kLineEnd = "\r\n";

}  // namespace

std::optional<std::string> formatTextUserFile(const std::string& profilePath, RootLines rootLines) {
    std::string text;
    auto profile = platform::openProfile(profilePath);
    if (!profile) return std::nullopt;
    for (const auto& app : platform::profileApplications(*profile)) {
        if (app.empty() || app.front() != 'U') continue;
        text += "user:" + app.substr(1) + ":" +
                platform::profileQueryString(*profile, app, kKeyPassword).value_or("") + ":";
        const long users = platform::profileQueryInt(*profile, app, kKeyUsers, 0);
        if (users != 0) text += std::to_string(users);
        text += kLineEnd;
        for (const char* key : {kKeyLoginMessage, kKeyRead, kKeyReadDenied, kKeyWrite, kKeyWriteDenied,
                                kKeyUpload, kKeyUploadDenied, kKeyId, kKeyRoot}) {
            if (key == kKeyRoot && rootLines == RootLines::omit) continue;
            const std::string value = platform::profileQueryString(*profile, app, key).value_or("");
            if (!value.empty()) text += std::string(key) + ":" + value + kLineEnd;
        }
        text += kLineEnd;
    }
    // SECURITY: a read that failed gave no value, not an empty one; written out, it would
    // replace the administrator's copy with "user:name::" lines. Guarded by
    // TextUserFile.DamagedProfileGivesNothingAndWritesNothing
    // (tests/unit/common/text_user_file_test.cpp).
    if (platform::profileFailed(*profile)) return std::nullopt;
    return text;
}

bool writeTextUserFile(const std::string& profilePath, const std::string& textPath, RootLines rootLines,
                       std::string* failure) {
    const std::optional<std::string> text = formatTextUserFile(profilePath, rootLines);
    if (!text) {
        if (failure) *failure = "the profile could not be read";
        return false;
    }
    return platform::writePrivateFile(textPath, *text, failure);
}

}  // namespace velmora
