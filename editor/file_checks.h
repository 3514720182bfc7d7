// Checks made before the editor takes a file into use: whether a profile is there yet, and
// whether a path may receive the text user file without destroying a database.
#pragma once

#include <string>

#include "editor/editor_paths.h"

namespace velmora {

enum class TextFileUse { fine, isProfile, isDatabase };

// The text export cuts its file to zero length, so it must never land on the profile (under
// any spelling of its path) nor on any other SQLite database.
TextFileUse textFileUse(const EditorPaths& paths);

// Opening a profile that is not there creates it, so the editor asks first and looks before
// every read.
bool profileExists(const std::string& path);

// Makes an empty profile at `path`. False when it cannot be made there.
bool createProfile(const std::string& path);

// True for a path that names a PostgreSQL database, not a file.
bool isDatabaseUri(const std::string& path);

// A profile or text file path as the windows and messages show it: the password of a
// database URI is replaced by "***", so it is never on the screen.
std::string shownPath(const std::string& path);

}  // namespace velmora
