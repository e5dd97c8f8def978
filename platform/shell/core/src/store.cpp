/*
 * Holds JSON objects in memory and saves them to files some time after they change. A change
 * raises the store's generation and arms a timer, which leads to save_changes(): that takes the
 * text under the members lock and writes it under the disk lock alone, so readers do not wait for
 * the disk. The disk lock is taken before the members lock, never the other way round.
 * StoreRegistry keeps one store for each resolved path and saves what is left at closing. A file
 * found damaged is copied aside before it is overwritten.
 */
#include "shell/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/files/unique_fd.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "shell/core/store_registry.h"

namespace noru::shell {

namespace fs = std::filesystem;

struct Store::Passkey {
  explicit Passkey() = default;
};

namespace {

constexpr std::string_view kStoreTarget = "noru::shell::store";

constexpr OnPoison kStorePoison =
    OnPoison::warn(kStoreTarget, "Store lock was poisoned, recovering");

std::string errno_text(int error) { return os_error_text(error, OsErrorForm::WordsOnly); }

// The whole file, or the errno that stopped the read.
struct FileBytes {
  std::string bytes;
  int error = 0;
};

// `bytes` may hold part of the file when `error` is set, so check `error` first.
FileBytes read_bytes(const fs::path& path) {
  FileBytes out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    out.error = errno;
    return out;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      return out;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// ENOTDIR means that a parent in the path is not a folder, so nothing can exist there either.
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

// Creates `path` with `flags` added, writes `bytes` and flushes them to the disk. Returns 0, or
// the errno of the step that failed, which `step` then names.
int write_synced(const fs::path& path, std::string_view bytes, int flags, std::string_view& step) {
  step = "create";
  // Owner-only: the store may hold protected keys.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600));
  if (!fd) return errno;
  step = "write";
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part: 10 of 25 bytes leave 15 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  step = "flush";
  // Must come before the caller's rename, or a power cut could leave the new name on unfinished
  // content.
  if (::fsync(fd.get()) != 0) return errno;
  // Closed by hand because some file systems report a failed write only here.
  if (!fd.close()) return errno;
  return 0;
}

Error io_error(std::string_view step, const fs::path& path, int error) {
  return Error{ErrorKind::Io,
               fmt::format("cannot {} {}: {}", step, path.string(), errno_text(error))};
}

// The rename is durable once the folder's entry list is on the disk. Nothing is lost when this
// fails: the file is already replaced for every reader.
void sync_folder(const fs::path& dir) {
  // A bare file name has no parent part; its folder is the current one.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

// Readers of `path` see the whole old text or the whole new one, because rename() swaps the name
// in one step. The temporary file sits in the same folder, as rename() does not cross file
// systems.
Status write_atomically(const fs::path& path, std::string_view text) {
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      return fail(ErrorKind::Io, "cannot create the folder {}: {}", dir.string(), ec.message());
  }
  fs::path temp = path;
  temp += ".tmp";
  std::string_view step;
  if (int error = write_synced(temp, text, O_TRUNC, step); error != 0) {
    if (step != "create") (void)::unlink(temp.c_str());
    return tl::unexpected(io_error(step, temp, error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink() may change errno.
    const int error = errno;
    (void)::unlink(temp.c_str());
    return tl::unexpected(io_error("replace", path, error));
  }
  sync_folder(dir);
  return {};
}

std::string_view kind_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    // Only integers and floats get here: the caller has ruled out objects, and JSON text gives no
    // binary values.
    default: return "a number";
  }
}

// What a file's bytes give a store: the members, or why there are none.
struct Opened {
  nlohmann::json members = nlohmann::json::object();
  std::optional<std::string> damage;
};

Opened open_bytes(std::string_view bytes) {
  Opened out;
  auto document = json::parse(bytes);
  if (!document) {
    // The reader's texts carry a position, never the content.
    out.damage = fmt::format("is not a JSON object ({})", document.error().message);
  } else if (!document->is_object()) {
    out.damage = fmt::format("is not a JSON object (it holds {})", kind_text(*document));
  } else {
    out.members = std::move(*document);
  }
  return out;
}

Opened open_file(const fs::path& path) {
  FileBytes file = read_bytes(path);
  if (file.error == 0) return open_bytes(file.bytes);
  Opened out;
  // A file that does not exist yet gives a normal empty store; another error counts as damage, so
  // a save first tries to copy the file.
  if (!is_missing(file.error))
    out.damage = fmt::format("could not be read ({})", errno_text(file.error));
  return out;
}

}  // namespace

// ---- Store ----

Store::Store(const Passkey&, fs::path path, Runtime* runtime, Clock& clock, nlohmann::json members,
             std::optional<std::string> damage, bool has_file)
    : path_(std::move(path)),
      clock_(clock),
      has_file_(has_file),
      members_(Members{std::move(members), 0, 0, {}, runtime, std::nullopt}),
      disk_(Disk{std::move(damage), 0}) {}

// Returns a copy. An empty optional means no such key; a stored null comes back as a JSON null.
std::optional<nlohmann::json> Store::get(std::string_view key) const {
  return members_.with(
      [&](const Members& m) -> std::optional<nlohmann::json> {
        auto it = m.object.find(key);
        if (it == m.object.end()) return std::nullopt;
        return *it;
      },
      kStorePoison);
}

void Store::set(std::string key, nlohmann::json value) {
  members_.with(
      [&](Members& m) {
        m.object[std::move(key)] = std::move(value);
        changed(m);
      },
      kStorePoison);
}

bool Store::erase(std::string_view key) {
  return members_.with(
      [&](Members& m) {
        auto it = m.object.find(key);
        if (it == m.object.end()) return false;
        m.object.erase(it);
        changed(m);
        return true;
      },
      kStorePoison);
}

void Store::clear() {
  members_.with(
      [&](Members& m) {
        m.object = nlohmann::json::object();
        changed(m);
      },
      kStorePoison);
}

nlohmann::json Store::members() const {
  return members_.with([](const Members& m) { return m.object; }, kStorePoison);
}

Status Store::reload() {
  if (!has_file_) return {};
  Opened opened = open_file(path_);
  // The members are touched only after the file was read and parsed; a failed reload leaves them
  // as they were.
  if (opened.damage)
    return fail(ErrorKind::InvalidInput, "cannot reload the store {}: the file {}", path_.string(),
                *opened.damage);
  members_.with(
      [&](Members& m) {
        m.object = std::move(opened.members);
        // Unsaved changes are given up here. With generation 5 and saved 3, both become 6, so a
        // timer that fired too early to be cancelled finds its 5 outdated.
        m.timer.cancel();
        // The members are the file's again: nothing is left to save.
        m.saved_generation = ++m.generation;
      },
      kStorePoison);
  return {};
}

// The caller holds the members lock. Each change cancels the last timer and arms a new one, so
// three quick changes lead to one save, timed from the third.
void Store::changed(Members& m) {
  ++m.generation;
  // Null after close() and for stores opened from bytes: the change counts, but no timer will save
  // it.
  if (!m.runtime) return;
  m.timer.cancel();
  // NOTE: armed under the lock so that close() cannot slip between; the runtime's timer
  // queue is a leaf lock that never calls back into a store.
  m.timer =
      m.runtime->spawn_after(kStoreSaveDelay, [weak = weak_from_this(), generation = m.generation] {
        if (auto store = weak.lock()) store->save_on_timer(generation);
      });
}

Status Store::save() {
  auto saved = save_changes(/*only_when_changed=*/false);
  if (!saved) return tl::unexpected(std::move(saved.error()));
  return {};
}

// The reason waits for the next save of a store with a file, which then copies the present file
// before replacing it.
void Store::keep_file(std::string why) {
  members_.with([&](Members& m) { m.keep_file = std::move(why); }, kStorePoison);
}

void Store::save_on_timer(std::uint64_t generation) {
  // A later change has armed its own timer; that one saves.
  const bool is_current =
      members_.with([&](const Members& m) { return m.generation == generation; }, kStorePoison);
  // Asks for changes only, as an explicit save() may have written this generation already.
  if (is_current) (void)save_changes(/*only_when_changed=*/true);
}

Result<bool> Store::save_changes(bool only_when_changed) {
  // Held to the end, so saves of one store run in turn and an older text cannot replace a newer
  // one.
  auto disk = disk_.lock(kStorePoison);
  if (!disk) return tl::unexpected(std::move(disk.error()));

  std::optional<std::uint64_t> generation;
  Result<std::string> text;
  members_.with(
      [&](Members& m) {
        if (only_when_changed && m.generation == m.saved_generation) return;
        generation = m.generation;
        if (!has_file_) return;
        // A file deeper than the reader takes would be found damaged at the next start.
        text = json::to_readable_text(m.object);
        // A damage found at opening keeps its own reason.
        if (m.keep_file && !disk->get().damage) disk->get().damage = std::move(m.keep_file);
        m.keep_file.reset();
      },
      kStorePoison);
  if (!generation) return false;

  if (has_file_) {
    // If the copy fails, the damaged file is left as it is and nothing is written over it.
    Status written = text ? keep_damaged_file(disk->get()) : tl::unexpected(text.error());
    if (written) written = write_atomically(path_, *text);
    if (!written) {
      NORU_ERROR(kStoreTarget, "Failed to save store {}: {}", path_.string(),
                 written.error().message);
      return tl::unexpected(std::move(written.error()));
    }
  }
  ++disk->get().writes;
  // If a change makes 8 while the text of 7 is being written, saved becomes 7 and the store still
  // counts as changed. The maximum keeps a higher value that reload() may have set meanwhile.
  members_.with([&](Members& m) { m.saved_generation = std::max(m.saved_generation, *generation); },
                kStorePoison);
  return true;
}

Status Store::keep_damaged_file(Disk& disk) {
  if (!disk.damage) return {};
  FileBytes file = read_bytes(path_);
  if (file.error != 0) {
    if (!is_missing(file.error))
      return tl::unexpected(io_error("keep a copy of", path_, file.error));
    disk.damage.reset();  // gone meanwhile: nothing left to keep
    return {};
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch())
          .count();
  // A copy from the same second is never overwritten: the next free number is taken.
  for (int attempt = 1;; ++attempt) {
    fs::path backup = path_;
    backup += attempt == 1 ? fmt::format(".bak-{}", seconds)
                           : fmt::format(".bak-{}-{}", seconds, attempt);
    std::string_view step;
    // O_EXCL makes an existing name fail with EEXIST instead of being overwritten: after
    // `.bak-900` comes `.bak-900-2`.
    const int error = write_synced(backup, file.bytes, O_EXCL, step);
    if (error == EEXIST && step == "create") continue;
    if (error != 0) return tl::unexpected(io_error(step, backup, error));
    NORU_WARN(kStoreTarget, "Store file {} {}; kept a copy at {}", path_.string(), *disk.damage,
              backup.string());
    // Cleared only once the copy is flushed: a failed copy is tried again at the next save, a good
    // one is not repeated.
    disk.damage.reset();
    return {};
  }
}

// Ends the timed saves but writes nothing; the store can still be read, changed and saved by hand.
void Store::close() {
  members_.with(
      [](Members& m) {
        m.timer.cancel();
        m.runtime = nullptr;
      },
      kStorePoison);
}

// ---- StoreRegistry ----

namespace detail {

StoreRegistry::StoreRegistry(Runtime& runtime, Clock& clock, Result<fs::path> app_data_dir)
    : runtime_(runtime), clock_(clock), state_(State{std::move(app_data_dir), {}, false}) {}

// Works on the text alone: `a/../b.json` and `b.json` become the same key, but symbolic links are
// not followed.
Result<fs::path> StoreRegistry::resolve(const State& state, const fs::path& path) const {
  if (!path.has_filename())
    return fail(ErrorKind::InvalidInput, "store path `{}` names no file", path.string());
  if (path.is_absolute()) return path.lexically_normal();
  if (!state.app_data_dir)
    return tl::unexpected(state.app_data_dir.error().wrapped(
        fmt::format("no folder for the store `{}`", path.string())));
  return (*state.app_data_dir / path).lexically_normal();
}

Result<std::shared_ptr<Store>> StoreRegistry::open(const fs::path& path) {
  return state_.with(
      [&](State& s) -> Result<std::shared_ptr<Store>> {
        if (s.is_closed) return fail(ErrorKind::Unavailable, "the application has ended");
        auto resolved = resolve(s, path);
        if (!resolved) return tl::unexpected(std::move(resolved.error()));
        if (auto it = s.stores.find(*resolved); it != s.stores.end()) return it->second;
        // Read under the registry lock: a second opener of the path waits for this store.
        Opened opened = open_file(*resolved);
        auto store = std::make_shared<Store>(Store::Passkey{}, *resolved, &runtime_, clock_,
                                             std::move(opened.members), std::move(opened.damage),
                                             /*has_file=*/true);
        s.stores.emplace(*resolved, store);
        return store;
      },
      kStorePoison);
}

Result<std::shared_ptr<Store>> StoreRegistry::open_from_bytes(const fs::path& path,
                                                              std::string_view bytes) {
  return state_.with(
      [&](State& s) -> Result<std::shared_ptr<Store>> {
        if (s.is_closed) return fail(ErrorKind::Unavailable, "the application has ended");
        auto resolved = resolve(s, path);
        if (!resolved) return tl::unexpected(std::move(resolved.error()));
        // Bytes that do not parse give an empty store; the damage is not passed on, since this
        // store has no file to protect.
        Opened opened = open_bytes(bytes);
        auto store = std::make_shared<Store>(Store::Passkey{}, *resolved, nullptr, clock_,
                                             std::move(opened.members), std::nullopt,
                                             /*has_file=*/false);
        // Replaces a store already open at this path: its holders keep the old one, but all() no
        // longer lists it.
        s.stores.insert_or_assign(*resolved, store);
        return store;
      },
      kStorePoison);
}

void StoreRegistry::set_app_data_dir(Result<fs::path> dir) {
  state_.with([&](State& s) { s.app_data_dir = std::move(dir); }, kStorePoison);
}

std::vector<std::shared_ptr<Store>> StoreRegistry::all() {
  return state_.with(
      [](State& s) {
        std::vector<std::shared_ptr<Store>> stores;
        for (const auto& entry : s.stores) stores.push_back(entry.second);
        return stores;
      },
      kStorePoison);
}

std::size_t StoreRegistry::save_changed() {
  std::size_t wrote = 0;
  for (const auto& store : all()) {
    auto saved = store->save_changes(/*only_when_changed=*/true);
    // A failed save is not counted and does not keep the others from being tried.
    if (saved && *saved) ++wrote;
  }
  return wrote;
}

void StoreRegistry::close() {
  // Set before the list is taken, so no store can be added that the loop would miss.
  state_.with([](State& s) { s.is_closed = true; }, kStorePoison);
  for (const auto& store : all()) {
    // Comes before the save, so that no change made from here on arms a timer.
    store->close();
    (void)store->save_changes(/*only_when_changed=*/true);
  }
}

}  // namespace detail
}  // namespace noru::shell
