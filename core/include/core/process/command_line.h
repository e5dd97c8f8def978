#pragma once
// Windows command lines from an argument vector. Pure functions, so that every platform
// compiles and tests them. A program splits its command line by the C runtime's rule; a batch
// file's arguments are read by cmd.exe, whose rule differs and which expands some characters
// even inside quotes.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace noru::windows_command_line {

// `arg` written so that the C runtime's parser gives it back unchanged: as it is when it is
// not empty and holds no white space or quote; else in quotes, each inner quote escaped and
// the backslashes before a quote or before the closing quote doubled.
std::string quote_argument(std::string_view arg);

// The whole command line of a program: its path, which the C runtime reads without escapes
// (so in quotes, and InvalidInput when it holds a quote), then each argument quoted.
Result<std::string> program_command_line(std::string_view program,
                                         const std::vector<std::string>& args);

// Whether Windows runs `program` through cmd.exe: its name ends in ".bat" or ".cmd" in any
// case, once the trailing dots and spaces that Windows drops from a file name are dropped.
bool is_batch_file(std::string_view program);

// The command line for cmd.exe to run the batch file `script` with `args`:
// `cmd.exe /d /e:ON /v:OFF /c ""script" arg..."`. An argument of letters, digits and a few
// inert signs stays bare; any other is quoted, with a trailing run of backslashes doubled so
// that a script handing `%*` on to a program gives that program the same argument. What
// cmd.exe would expand or split even in quotes is refused with InvalidInput: a quote, `%`, `!`
// and control characters other than tab (a line break ends the command); in the script's path
// also a trailing backslash.
Result<std::string> batch_command_line(std::string_view script,
                                       const std::vector<std::string>& args);

}  // namespace noru::windows_command_line
