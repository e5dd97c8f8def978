#pragma once
// The open stores of one application, by resolved path.

#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "core/sync/guarded.h"
#include "shell/store.h"

namespace noru::shell::detail {

// Safe from any thread.
class StoreRegistry {
 public:
  StoreRegistry(Runtime& runtime, Clock& clock, Result<std::filesystem::path> app_data_dir);

  // The store for `path`, reading its file the first time. A relative path resolves against
  // the application data folder; without one, the open fails.
  Result<std::shared_ptr<Store>> open(const std::filesystem::path& path);
  // A store for `path` holding what `bytes` parse to, with no file and no timer; it replaces
  // the one open for that path.
  Result<std::shared_ptr<Store>> open_from_bytes(const std::filesystem::path& path,
                                                 std::string_view bytes);
  void set_app_data_dir(Result<std::filesystem::path> dir);

  // Saves every store changed since its last save; returns how many wrote.
  std::size_t save_changed();
  // The application ends: the last saves, then no store starts a timer again. Idempotent.
  void close();

 private:
  struct State {
    Result<std::filesystem::path> app_data_dir;
    std::map<std::filesystem::path, std::shared_ptr<Store>> stores;
    bool is_closed = false;
  };

  Result<std::filesystem::path> resolve(const State& state,
                                        const std::filesystem::path& path) const;
  std::vector<std::shared_ptr<Store>> all();

  Runtime& runtime_;
  Clock& clock_;
  // Held while a first open reads its file, so that a path is read once.
  Guarded<State> state_;
};

}  // namespace noru::shell::detail
