#include "shell/acl.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace noru::shell {
namespace {

namespace fs = std::filesystem;

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& p : patterns) {
    if (glob_match(p, label)) return true;
  }
  return false;
}

bool labels_match(const OperationGrant& grant, std::string_view window, std::string_view webview) {
  return any_matches(grant.windows, window) || any_matches(grant.webviews, webview);
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

// Absolute, with `..` folded and every existing symbolic link resolved; the part that does not
// exist yet is normalised lexically. Nothing on error.
std::optional<std::string> resolved_text(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return canonical.lexically_normal().generic_string();
}

// A path pattern matched against an already resolved path. A leading "$RESOURCE" or
// "$APPDATA" stands for that folder, compared literally so that glob characters in the
// folder's own name mean nothing; an unknown folder matches nothing.
bool path_pattern_matches(std::string_view pattern, const ScopeFolders& folders,
                          std::string_view path) {
  const struct {
    std::string_view variable;
    const std::optional<fs::path>& folder;
  } variables[] = {{"$RESOURCE", folders.resource_dir}, {"$APPDATA", folders.app_data_dir}};
  for (const auto& v : variables) {
    if (!pattern.starts_with(v.variable)) continue;
    const std::string_view rest = pattern.substr(v.variable.size());
    // "$APPDATAX" is not the variable followed by text.
    if (!rest.empty() && rest.front() != '/') continue;
    if (!v.folder) return false;
    std::optional<std::string> folder = resolved_text(*v.folder);
    if (!folder) return false;
    // The root folder: its patterns are "/" + rest, not "//" + rest.
    if (folder->ends_with('/')) folder->pop_back();
    if (!path.starts_with(*folder)) return false;
    return glob_match(rest, path.substr(folder->size()));
  }
  return glob_match(pattern, path);
}

}  // namespace

Authority::Authority(GrantTable table) : table_(std::move(table)) {}

Result<const PluginScope*> Authority::check(std::string_view operation, std::string_view window,
                                            std::string_view webview, bool local_origin) const {
  const auto refuse = [&] {
    return fail(ErrorKind::InvalidInput, "Command {} not allowed by ACL", operation);
  };
  if (auto refused = table_.refused.find(operation); refused != table_.refused.end()) {
    for (const OperationGrant& r : refused->second) {
      if (labels_match(r, window, webview)) return refuse();
    }
  }
  const auto granted = table_.grants.find(operation);
  if (granted == table_.grants.end()) return refuse();
  bool allowed = false;
  for (const OperationGrant& g : granted->second) {
    // A remote page holds no grant that is meant for our own pages.
    if (g.local_only && !local_origin) continue;
    if (labels_match(g, window, webview)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return refuse();

  const std::string_view ns = operation.substr(0, operation.find(':'));
  const auto scope = table_.scopes.find(ns);
  return scope == table_.scopes.end() ? nullptr : &scope->second;
}

Status check_path_in_scope(const PluginScope& scope, const ScopeFolders& folders,
                           const fs::path& path) {
  const auto refuse = [&] {
    return fail(ErrorKind::InvalidInput, "path not allowed on the configured scope: {}",
                path.string());
  };
  if (path.empty()) return refuse();
  const std::optional<std::string> resolved = resolved_text(path);
  if (!resolved) return refuse();
  for (const std::string& deny : scope.deny) {
    if (path_pattern_matches(deny, folders, *resolved)) return refuse();
  }
  for (const std::string& allow : scope.allow) {
    if (path_pattern_matches(allow, folders, *resolved)) return {};
  }
  return refuse();
}

Status check_url_in_scope(const PluginScope& scope, std::string_view url) {
  const auto refuse = [&] {
    return fail(ErrorKind::InvalidInput, "URL not allowed on the configured scope: {}", url);
  };
  for (const std::string& deny : scope.deny) {
    if (glob_match(deny, url)) return refuse();
  }
  for (const std::string& allow : scope.allow) {
    if (glob_match(allow, url)) return {};
  }
  return refuse();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // The set of text positions the pattern read so far can end at, advanced one pattern
  // element at a time: linear in the pattern, no backtracking blow-up on many stars.
  std::vector<bool> reach(text.size() + 1, false);
  reach[0] = true;
  std::vector<bool> next(text.size() + 1);
  std::size_t i = 0;
  while (i < pattern.size()) {
    next.assign(text.size() + 1, false);
    bool any = false;
    if (pattern[i] == '*') {
      const bool crosses_slash = i + 1 < pattern.size() && pattern[i + 1] == '*';
      i += crosses_slash ? 2 : 1;
      bool carrying = false;
      for (std::size_t p = 0; p <= text.size(); ++p) {
        carrying = carrying || reach[p];
        if (carrying) next[p] = any = true;
        if (p < text.size() && text[p] == '/' && !crosses_slash) carrying = false;
      }
    } else if (pattern[i] == '?') {
      ++i;
      for (std::size_t p = 0; p < text.size(); ++p) {
        if (!reach[p]) continue;
        const std::size_t end = p + utf8_length(static_cast<unsigned char>(text[p]));
        if (end <= text.size()) next[end] = any = true;
      }
    } else {
      const char c = pattern[i++];
      for (std::size_t p = 0; p < text.size(); ++p) {
        if (reach[p] && text[p] == c) next[p + 1] = any = true;
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[text.size()];
}

}  // namespace noru::shell
