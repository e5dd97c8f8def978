#pragma once
// The process environment behind one seam, so tests give a map instead.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace noru {

// Values are raw bytes, as the operating system holds them.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  // Only while the process has a single thread (start-up): setenv is not thread-safe.
  virtual void set(std::string_view name, std::string_view value) = 0;
};

// The real environment of this process.
Environment& process_environment();

// An environment held in memory, for tests.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)) {}
  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string_view name, std::string_view value) override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The one rule for on/off variables: unset or not UTF-8 is false; the value, trimmed of
// Unicode white space and ASCII-lower-cased, is false when "", "0", "no", "off" or "false".
bool env_flag_is_truthy(std::string_view name, const Environment& env = process_environment());

// The first executable regular file named `name` in the folders of the environment's PATH,
// in order; empty entries are skipped. None without PATH.
std::optional<std::filesystem::path> find_on_path(const Environment& env, std::string_view name);

}  // namespace noru
