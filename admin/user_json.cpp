// Showing a user record as JSON or as key=value lines.
#include "admin/user_json.h"

#include <cstdio>

#include "common/profile.h"

namespace velmora {

namespace {

// Renders a user record as one JSON object or as lines of text. Both forms take their lists and
// limits from kListKeys and kLimitKeys, so those tables fix which of these keys can appear and in
// what order. The password shows as the word for its state, and passwordText is not read. In the
// JSON form the name, paths and list entries pass through jsonString, which asks utf8Length how
// many bytes to copy at once.
const char* passwordWord(PasswordState state) {
    switch (state) {
        case PasswordState::none: return "none";
        case PasswordState::guest: return "guest";
        case PasswordState::text: return "normal";
    }
    return "none";
}

// Length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 0;
    // Has to stand before the loop, which reads up to text[i + length - 1] unchecked; a sequence
    // cut off by the end of the text gives 0.
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    // Overlong forms and surrogates are no valid UTF-8.
    if (lead == 0xe0 && byte(i + 1) < 0xa0) return 0;
    if (lead == 0xed && byte(i + 1) >= 0xa0) return 0;
    // f0 8f bf bf would be U+FFFF, which three bytes can already hold.
    if (lead == 0xf0 && byte(i + 1) < 0x90) return 0;
    // The last code point is U+10FFFF, f4 8f bf bf; f4 90 80 80 would lie one past it.
    if (lead == 0xf4 && byte(i + 1) >= 0x90) return 0;
    return length;
}

std::string escaped(unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    return buffer;
}

std::string jsonList(const std::vector<std::string>& entries) {
    std::string json = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) json += (i ? ", " : "") + jsonString(entries[i]);
    return json + "]";
}

std::string jsonOptional(const std::optional<std::string>& text) { return text ? jsonString(*text) : "null"; }

}  // namespace

std::string jsonString(const std::string& text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            json += escaped(c);
        } else if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                json += escaped(c);
                ++i;
                continue;
            }
            json += text.substr(i, length);
            i += length;
            continue;
        } else {
            json += static_cast<char>(c);
        }
        ++i;
    }
    return json + "\"";
}

std::string userJson(const UserRecord& record) {
    std::string json = "{\"name\": " + jsonString(record.name) + ", \"pass\": \"" + passwordWord(record.password) +
                       "\", \"users\": " + std::to_string(record.maxLogins) +
                       ", \"lm\": " + jsonOptional(record.loginMessageFile) + ", \"rt\": " + jsonOptional(record.rootDir);
    for (const ListKey& list : kListKeys) json += ", \"" + std::string(list.key) + "\": " + jsonList(record.*list.list);
    // Limits are numbers, null when absent (no limit).
    for (const LimitKey& limit : kLimitKeys) {
        const std::uint64_t value = limitValue(record.*limit.value);
        // The optional decides, not the number: a stored limit of 0 shows as 0, an absent one as
        // null.
        json += ", \"" + std::string(limit.key) + "\": " + (record.*limit.value ? std::to_string(value) : "null");
    }
    return json + "}";
}

std::string userLines(const UserRecord& record) {
    std::string lines = std::string(kKeyPassword) + "=" + passwordWord(record.password) + "\n";
    lines += std::string(kKeyUsers) + "=" + std::to_string(record.maxLogins) + "\n";
    // An absent message file gives "lm=", which setLoginMessage reads as removing it.
    lines += std::string(kKeyLoginMessage) + "=" + record.loginMessageFile.value_or("") + "\n";
    lines += std::string(kKeyRoot) + "=" + record.rootDir.value_or("") + "\n";
    for (const ListKey& list : kListKeys) lines += std::string(list.key) + "=" + joinDirectoryList(record.*list.list) + "\n";
    // Limits only when set: a user without them shows the lines it always showed.
    for (const LimitKey& limit : kLimitKeys)
        if (record.*limit.value) lines += std::string(limit.key) + "=" + *(record.*limit.value) + "\n";
    return lines;
}

}  // namespace velmora
