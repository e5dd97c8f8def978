/*
 * Reads and sets environment variables through one interface, backed by the process's own
 * environment or by a map in memory, and builds a flag test and a PATH search on top. Both of
 * these take the environment as an argument, so they work alike on either backing. A variable that
 * is not set reads as nullopt, apart from one set to an empty string.
 */
#include "core/env/env.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/unicode/unicode.h"
#include "core/utf/ascii.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // The C library needs a terminated string, which a string_view does not promise, hence the
    // temporary copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    // Copied out, because a later change to the environment may overwrite what getenv points to.
    return std::string(value);
  }
  void set(std::string_view name, std::string_view value) override {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
};

}  // namespace

Environment& process_environment() {
  static ProcessEnvironment env;  // stateless: it only forwards to the C library
  return env;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MapEnvironment::set(std::string_view name, std::string_view value) {
  values_.insert_or_assign(std::string(name), std::string(value));
}

bool env_flag_is_truthy(std::string_view name, const Environment& env) {
  auto value = env.get(name);
  if (!value || !utf::is_valid_utf8(*value)) return false;
  // Case and outer white space do not count: " OFF " becomes "off" and gives false, while other
  // text such as "2" gives true.
  const std::string flag = utf::to_ascii_lower(unicode::trim_white_space(*value));
  return !(flag.empty() || flag == "0" || flag == "no" || flag == "off" || flag == "false");
}

std::optional<std::filesystem::path> find_on_path(const Environment& env, std::string_view name) {
  const auto path_var = env.get("PATH");
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  while (true) {
    const std::size_t colon = rest.find(':');
    // In the last entry colon is npos, and substr then takes all that is left.
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry is skipped, not read as the current folder.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // With the error code, a folder that is missing or cannot be read counts as no match instead
      // of throwing.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace noru
