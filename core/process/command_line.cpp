#include "core/process/command_line.h"

#include <algorithm>
#include <cctype>

#include "core/utf/ascii.h"

namespace noru::windows_command_line {
namespace {

// Characters cmd.exe leaves alone outside quotes (no operator, no delimiter, no expansion).
bool is_bare_safe(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
}

// What cmd.exe acts on even between quotes: a quote ends the quoted part, `%` and `!` expand
// variables (`!` once a script enables delayed expansion), a line break ends the command and
// the other control characters are not worth trusting.
bool is_batch_unsafe(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '"' || c == '%' || c == '!' || (u < 0x20 && c != '\t') || u == 0x7f;
}

void append_quoted(std::string& out, std::string_view arg, bool escape_quotes) {
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"' && escape_quotes) {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
}

}  // namespace

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out;
  append_quoted(out, arg, true);
  return out;
}

Result<std::string> program_command_line(std::string_view program,
                                         const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos)
    return fail(ErrorKind::InvalidInput, "program path `{}` contains a quote", program);
  std::string line = fmt::format("\"{}\"", program);
  for (const auto& arg : args) {
    line += ' ';
    line += quote_argument(arg);
  }
  return line;
}

bool is_batch_file(std::string_view program) {
  while (!program.empty() && (program.back() == '.' || program.back() == ' '))
    program.remove_suffix(1);
  if (program.size() < 4) return false;
  const std::string_view ext = program.substr(program.size() - 4);
  return utf::equals_ascii_ignoring_case(ext, ".bat") ||
         utf::equals_ascii_ignoring_case(ext, ".cmd");
}

Result<std::string> batch_command_line(std::string_view script,
                                       const std::vector<std::string>& args) {
  if (std::any_of(script.begin(), script.end(), is_batch_unsafe) || script.empty() ||
      script.back() == '\\')
    return fail(ErrorKind::InvalidInput, "batch file path `{}` cannot be passed to cmd.exe",
                script);
  // cmd.exe drops the first and the last quote after /c when there are more than two, so the
  // whole command goes in one more pair and the script's own quotes survive.
  std::string line = fmt::format("cmd.exe /d /e:ON /v:OFF /c \"\"{}\"", script);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::any_of(arg.begin(), arg.end(), is_batch_unsafe))
      return fail(ErrorKind::InvalidInput,
                  "argument {} of batch file cannot be passed to cmd.exe safely", i + 1);
    line += ' ';
    // A bare trailing backslash would escape the quote of a script's `"%~1"`.
    if (!arg.empty() && arg.back() != '\\' && std::all_of(arg.begin(), arg.end(), is_bare_safe))
      line += arg;
    else append_quoted(line, arg, false);
  }
  line += '"';
  return line;
}

}  // namespace noru::windows_command_line
