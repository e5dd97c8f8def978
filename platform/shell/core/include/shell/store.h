#pragma once
// The shell's key-value store: one JSON object file per store, its members held in memory.
// Changes reach the file 100 ms after the last one, and at the end of the application.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "shell/runtime.h"

namespace noru::shell {

namespace detail {
class StoreRegistry;
}
namespace testing {
class Control;
}

// The wait between the last change and the save.
inline constexpr std::chrono::milliseconds kStoreSaveDelay{100};

// One store per resolved path per application, from AppHandle::open_store. Safe from any
// thread. Its lock covers the members only and is never held while calling out, so callers
// may hold their own lock around every call (theirs first, then the store's).
class Store : public std::enable_shared_from_this<Store> {
 public:
  // A copy of the member `key`, or none.
  std::optional<nlohmann::json> get(std::string_view key) const;
  // Replaces the member `key` and (re)starts the save delay.
  void set(std::string key, nlohmann::json value);
  // Removes the member `key` and (re)starts the save delay; false when there was none.
  bool erase(std::string_view key);
  // Removes every member and (re)starts the save delay.
  void clear();
  // A copy of every member, as an object.
  nlohmann::json members() const;
  // Replaces the members with what the file holds now (none when it is missing), dropping
  // unsaved changes. A file that gives no members is an error and changes nothing. A store
  // opened from bytes has no file and keeps its members.
  Status reload();
  // Writes every member now: to a temporary file in the same folder, flushed, then renamed
  // over the file, so a crash leaves the old file or the new one. A failure is logged with the
  // path and the reason; the members stay in memory for the next save.
  Status save();
  // Asks the next save to copy the file, as it then is, to `<file>.bak-<unix seconds>` before
  // replacing it, with a warning saying that the file `why` ("holds settings that could not be
  // read"). For a caller that found a member it cannot use and replaces it; never the content.
  void keep_file(std::string why);

  // The resolved file; for a store opened from bytes, the path it was registered under.
  const std::filesystem::path& path() const { return path_; }

  struct Passkey;  // construction is the registry's
  Store(const Passkey&, std::filesystem::path path, Runtime* runtime, Clock& clock,
        nlohmann::json members, std::optional<std::string> damage, bool has_file);

 private:
  friend class detail::StoreRegistry;
  friend class testing::Control;

  struct Members {
    nlohmann::json object;               // always an object
    std::uint64_t generation = 0;        // bumped by every set
    std::uint64_t saved_generation = 0;  // the generation the last save wrote
    TimerHandle timer;
    Runtime* runtime = nullptr;            // null for a store opened from bytes, and once closed
    std::optional<std::string> keep_file;  // from keep_file, for the next save
  };
  struct Disk {
    // Why the file found at opening did not give the members; it is copied aside before the
    // first save replaces it.
    std::optional<std::string> damage;
    std::uint64_t writes = 0;
  };

  // After a change under the lock: the next generation, and the save timer armed again.
  void changed(Members& m);
  // Saves when the members changed since the last save (or always); true when it wrote.
  Result<bool> save_changes(bool only_when_changed);
  void save_on_timer(std::uint64_t generation);
  void close();  // the application ended: no more timers
  Status keep_damaged_file(Disk& disk);

  const std::filesystem::path path_;
  Clock& clock_;
  const bool has_file_;
  mutable Guarded<Members> members_;
  mutable Guarded<Disk> disk_;  // held across a whole save: one save at a time, in snapshot order
};

}  // namespace noru::shell
