/*
 * Answers calls that read files and folders, all through one gate: `scoped` takes the path
 * argument, checks it against the call's scope and only then passes it to a work function off the
 * calling thread. The work functions share no state; each takes a path and returns JSON or an
 * error. Raw bytes travel as base64 under a size limit, while text goes through display_text
 * without that limit.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <system_error>

#include "call.h"
#include "shell/acl.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace fs = std::filesystem;

namespace {

// Standard alphabet, padded, no line breaks.
std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    // Missing bytes count as zero. The unsigned cast matters: a negative char would sign-extend
    // and overwrite the bytes already in the group. A lone "M" (0x4d) gives the group 0x4d0000,
    // whose first two sextets are 19 and 16, so the result is "TQ==".
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=');
  }
  return out;
}

// The whole file, or at most `max_bytes` of it: a larger one is refused, by its size before
// anything is read and again if it grows while it is read.
Result<std::string> read_bytes(
    const fs::path& path, std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max()) {
  std::error_code ec;
  // Tested first because on Linux opening a folder as a stream can succeed and fail only on
  // reading. An error here counts as "not a folder" and leaves the verdict to the open below.
  if (fs::is_directory(path, ec))
    return fail(ErrorKind::InvalidInput, "{} is a folder", path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ErrorKind::NotFound, "cannot read {}: no such file", path.string());
  auto too_large = [&] {
    return fail(ErrorKind::InvalidInput, "cannot read {}: it is larger than {} bytes",
                path.string(), max_bytes);
  };
  // A size equal to the limit passes. When the size cannot be told, the check in the loop alone
  // enforces the limit.
  if (const std::uintmax_t size = fs::file_size(path, ec); !ec && size > max_bytes)
    return too_large();
  std::string bytes;
  char buffer[64 * 1024];
  // The last, short read sets the fail state but still delivers bytes, so gcount decides whether
  // there is a tail to keep. A 100 KiB file comes as 64 KiB, then 36 KiB, then nothing.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_bytes) return too_large();
  }
  // Reaching the end also sets failbit, so only badbit tells a real read error.
  if (in.bad()) return fail(ErrorKind::Io, "cannot read {}", path.string());
  return bytes;
}

// The file clock's epoch depends on the standard library, so the time is converted to the system
// clock before it is counted from 1970.
std::int64_t unix_millis(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

Result<nlohmann::json> stat_path(const fs::path& path) {
  std::error_code ec;
  // Follows symbolic links: a link is described by its target, and a dangling one is not found.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    return fail(ErrorKind::NotFound, "cannot stat {}: no such file or folder", path.string());
  const bool is_file = fs::is_regular_file(status);
  // Asked of regular files only; anything else reports 0.
  const auto size = is_file ? fs::file_size(path, ec) : 0;
  const auto mtime = fs::last_write_time(path, ec);
  nlohmann::json out = {
      {"isFile", is_file}, {"isDirectory", fs::is_directory(status)}, {"size", ec ? 0 : size}};
  out["mtime"] = ec ? nlohmann::json(nullptr) : nlohmann::json(unix_millis(mtime));
  return out;
}

Result<nlohmann::json> list_dir(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec)
    return fail(ErrorKind::NotFound, "cannot read the folder {}: {}", path.string(), ec.message());
  std::vector<std::pair<std::string, fs::file_status>> entries;
  // A failed increment turns the iterator into the end iterator, so the loop stops and `ec` is
  // examined after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A separate code, so that one entry whose status cannot be read does not fail the listing. It
    // is listed with both flags false.
    std::error_code status_ec;
    entries.emplace_back(plugins::display_text(it->path().filename().string()),
                         it->status(status_ec));
  }
  if (ec) return fail(ErrorKind::Io, "cannot read the folder {}: {}", path.string(), ec.message());
  // The system's order is unspecified. This one compares bytes, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [name, status] : entries)
    out.push_back({{"name", name},
                   {"isFile", fs::is_regular_file(status)},
                   {"isDirectory", fs::is_directory(status)}});
  return out;
}

// Every operation: the path, checked against the call's scope, then `work` off the calling thread.
template <class Work>
Operation scoped(Work work) {
  return [work](PluginCall call) {
    auto path = plugins::Args(call, "fs").path("path");
    if (!path) return plugins::answer(call.reply, Status(tl::unexpected(path.error())));
    // A call that carries no scope or no folders is refused, not treated as unrestricted.
    if (!call.scope || !call.folders)
      return call.reply.err(
          fmt::format("path not allowed on the configured scope: {}", path->string()));
    // Must stay ahead of the hand-over below: the work functions check no scope themselves.
    if (auto allowed = check_path_in_scope(*call.scope, *call.folders, *path); !allowed)
      return plugins::answer(call.reply, allowed);
    plugins::answer_off_thread(
        std::move(call), [work, path = std::move(*path)](const PluginCall&) { return work(path); });
  };
}

}  // namespace

Plugin fs_plugin() {
  Plugin plugin{.identifier = "fs", .settings = nlohmann::json::object(), .ns = "fs"};
  plugin.operations["read_file"] = scoped([](const fs::path& path) -> Result<nlohmann::json> {
    // Limited because the whole file is held in memory and its encoding is a third larger again.
    auto bytes = read_bytes(path, kMaxReadFileBytes);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    return base64(*bytes);
  });
  plugin.operations["read_text_file"] = scoped([](const fs::path& path) -> Result<nlohmann::json> {
    auto bytes = read_bytes(path);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    return plugins::display_text(*bytes);
  });
  plugin.operations["exists"] = scoped([](const fs::path& path) -> Result<nlohmann::json> {
    // A path that cannot be examined, for example for lack of permission, answers false instead of
    // an error.
    std::error_code ec;
    return fs::exists(path, ec);
  });
  plugin.operations["stat"] = scoped(stat_path);
  plugin.operations["read_dir"] = scoped(list_dir);
  return plugin;
}

}  // namespace noru::shell
