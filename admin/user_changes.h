// The "key=value" changes velmadm makes to a user record, checked before anything is
// written: a refused value leaves the profile and the text user file as they were.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "editor/user_record.h"

namespace velmora {

// The editor's name field holds 32 characters; the daemon looks up names of up to 18.
inline constexpr std::size_t kAdminNameMax = 32;
inline constexpr std::size_t kDaemonNameMax = 18;

// The error text for a name no tool should store, or nothing when it is fine.
std::optional<std::string> nameProblem(const std::string& name);

// The record as the editor's pages hand it back when it is saved untouched: fields shown
// and collected again (an empty field is none, the root loses one trailing "/", lists lose
// trailing empty entries).
void asEditorCollects(UserRecord& record);

// Why the record cannot be saved, or nothing: a stored empty password, which a save would
// turn into no password at all (the editor refuses that save too).
std::optional<std::string> saveProblem(const UserRecord& record);

// Applies one "key=value" argument to `record` the way the editor's fields would: lists
// split at ":" with trailing empty entries dropped, the root with "\" as "/" and one
// trailing "/" removed. Returns an error text (and leaves the record unchanged) for an
// unknown key, a value over 4095 characters, or a path that is no drive path.
std::optional<std::string> applyChange(UserRecord& record, const std::string& argument);

// True when a save of the record writes no key, so the user would not exist afterwards.
bool writesNothing(const UserRecord& record);

// Whether "pass" is set by the changes; add asks for a password only when it is not.
bool setsPasswordKey(const std::vector<std::string>& arguments);

}  // namespace velmora
