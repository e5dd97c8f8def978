#pragma once
// Moving a finished file into its place without ever replacing what is there: the way to give
// a file a name that another writer may be choosing at the same moment. Safe from any thread.

#include <filesystem>

#include "core/error/error.h"

namespace noru {

// Renames `from` to `to` in one step, unless `to` exists (a file, a folder, a dangling link):
// then it fails with ErrorKind::AlreadyExists and both stay as they were. Other failures carry
// the system's text ("No such file or directory (os error 2)"), kind Io or NotFound.
Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace noru
