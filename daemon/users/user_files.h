// A session's operations on the user's files, through the confined layer: each path is
// resolved beneath the user's root once, the rights are checked on the path as named and on
// the place it was resolved to, and the operation acts on what was resolved.
#pragma once

#include <cstdint>
#include <string>

#include "platform/confined.h"
#include "platform/find.h"

namespace velmora {

// The right an operation needs.
enum class Right { none, read, write, upload, writeOrUpload, enter };

// Holds the entry a real path names: its directory beneath the user's root, and its last
// name. 0, or kErrorAccessDenied when the path lies outside the root or the right is missing
// as named or where the directory was resolved, or the layer's error.
int holdUserEntry(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath, Right right,
                  platform::HeldEntry& entry);

// Opens what a real path leads to beneath the user's root (a final link followed while it
// stays beneath), when `right` holds on the path as named and where it was opened; -1
// otherwise. `resolvedReal` receives the real path of that place when given. On -1,
// `refusal` (when given) gets why: kErrorAccessDenied for a missing right (or a path outside
// the root), kErrorFileNotFound when nothing of that name is there to open.
int openUserPath(std::int32_t userIndex, const std::string& rootDir, const std::string& realPath,
                 platform::OpenKind kind, Right right, std::string* resolvedReal = nullptr,
                 int* refusal = nullptr);

// Whether `right` holds on a real path as named (and as its links lead now).
bool holdsRight(std::int32_t userIndex, const std::string& realPath, Right right);

// Whether `right` holds on a place the confined layer resolved already: the lists alone,
// without resolving the path again.
bool placeHoldsRight(std::int32_t userIndex, const std::string& place, Right right);

}  // namespace velmora
