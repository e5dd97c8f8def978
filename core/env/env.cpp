#include "core/env/env.h"

#include <cstdlib>

#include "core/unicode/unicode.h"
#include "core/utf/ascii.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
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
  const std::string flag = utf::to_ascii_lower(unicode::trim_white_space(*value));
  return !(flag.empty() || flag == "0" || flag == "no" || flag == "off" || flag == "false");
}

}  // namespace noru
