// What is wrong with the profile, told to the administrator once per change.
#pragma once

#include <string>

namespace velmora {

// `problem`: why the profile could not be read just now, or empty when it was read. A new
// problem is one line in the command log and on standard error; the same problem again says
// nothing, and the first good read after a problem says that the profile is readable again.
void reportProfileState(const std::string& problem);

}  // namespace velmora
