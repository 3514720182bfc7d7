// The order in which every tool lists user names, through ICU's collation.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Sorts UTF-8 names by the collation of the user's locale (the root collation under the C
// or POSIX locale, which would put every accented letter after "z"), blind to case: "ébert"
// sorts beside "Ebert", "alice" before "Carl". Names the collation cannot tell apart keep
// one fixed order, by their bytes.
void sortNames(std::vector<std::string>& names);

}  // namespace platform
