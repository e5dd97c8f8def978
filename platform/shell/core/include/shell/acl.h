#pragma once
// Which window may call which shell or plugin operation. The program's own commands are not
// checked here. Immutable once built; safe from any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace noru::shell {

// One way an operation is granted: to windows or web views whose label matches one of the
// glob patterns, for the application's own pages only.
struct OperationGrant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local_only = true;
};

// Allow and deny patterns applying to every operation of one plugin namespace. Path patterns
// may begin with "$RESOURCE" or "$APPDATA"; address patterns are globs over the whole address.
struct PluginScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The folders path patterns refer to, as the application resolved them.
struct ScopeFolders {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> app_data_dir;
};

// Operation names are "<namespace>:<operation>", for example "fs:read_file".
struct GrantTable {
  std::map<std::string, std::vector<OperationGrant>, std::less<>> grants;
  std::map<std::string, std::vector<OperationGrant>, std::less<>> refused;
  std::map<std::string, PluginScope, std::less<>> scopes;  // by namespace
};

class Authority {
 public:
  explicit Authority(GrantTable table);

  // The scope the call runs with (null when its namespace has none), or the refusal
  // "Command {operation} not allowed by ACL".
  Result<const PluginScope*> check(std::string_view operation, std::string_view window,
                                   std::string_view webview, bool local_origin) const;

  const GrantTable& table() const { return table_; }

 private:
  GrantTable table_;
};

// Whether `path` (made absolute and normalised, symbolic links resolved as far as they
// exist) is allowed by `scope`; an error names the path otherwise.
Status check_path_in_scope(const PluginScope& scope, const ScopeFolders& folders,
                           const std::filesystem::path& path);
// Whether the address `url` is allowed by `scope`; an error names it otherwise.
Status check_url_in_scope(const PluginScope& scope, std::string_view url);

// Glob matching: "*" any run without "/", "**" any run, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace noru::shell
