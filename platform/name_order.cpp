// User names sorted with ICU's collator.
#include "platform/name_order.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform {

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

Collator openCollator() {
    const char* locale = uloc_getDefault();
    // ICU maps the C locale to en_US_POSIX, whose collation is the byte order.
    if (std::strncmp(locale, "en_US_POSIX", 11) == 0) locale = "";
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_open(locale, &status));
    if (U_FAILURE(status)) return {};
    // Secondary strength: letters and their accents count, their case does not.
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    return collator;
}

}  // namespace

void sortNames(std::vector<std::string>& names) {
    const Collator collator = openCollator();
    const auto before = [&collator](const std::string& a, const std::string& b) {
        if (collator) {
            UErrorCode status = U_ZERO_ERROR;
            const UCollationResult order = ucol_strcollUTF8(collator.get(), a.data(), static_cast<int32_t>(a.size()),
                                                            b.data(), static_cast<int32_t>(b.size()), &status);
            if (U_SUCCESS(status) && order != UCOL_EQUAL) return order == UCOL_LESS;
        }
        return a < b;
    };
    std::sort(names.begin(), names.end(), before);
}

}  // namespace platform
