#pragma once
// Which shell and plugin operations each of our windows may call, and the scopes of the
// file-system and opener plugins. Compiled in; the program's own commands are not listed.

#include "shell/acl.h"

namespace noru::config {

// A fresh copy on each call; start-up builds the application's Authority from it once.
shell::GrantTable grant_table();

}  // namespace noru::config
