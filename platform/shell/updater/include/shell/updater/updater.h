#pragma once
// The updater: reads the release manifest, downloads the package for this platform, checks
// its minisign signature against the configured key, and places it under the updates folder.
// Nothing that fails the check is installed or kept.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "shell/updater/minisign.h"
#include "shell/updater/semver.h"

namespace noru::shell {

// The entry of a release manifest's `platforms` that this build reads.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// A manifest larger than this is refused unread.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct UpdaterConfig {
  std::string endpoint;               // the release manifest's address (http or https)
  std::string pubkey;                 // the minisign public key file in base64
  std::string current_version;        // the running version, e.g. "4.1.1"
  std::filesystem::path updates_dir;  // verified packages go to <updates_dir>/<version>/
};

// A newer release found in the manifest.
struct Update {
  std::string version;          // as the manifest writes it
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;  // the package for kUpdatePlatform
  minisign::Signature signature;
  nlohmann::json raw_json;  // the whole manifest, as the page receives it
};

// Reads a release manifest (`version`; `platforms` with `url` and `signature`, the minisign
// signature file in base64; optional `notes` and `pub_date`) and answers the update it offers
// when its version is newer than `current`, else none. A malformed manifest is Protocol, one
// without a kUpdatePlatform entry NotFound.
Result<std::optional<Update>> read_update(std::string_view manifest, const Semver& current);

// What a download reports, in order: Started once, Progress for each chunk, Finished once.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: when the server gave one
  std::uint64_t chunk_length = 0;               // Progress: the bytes just received
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// A downloaded package whose signature verified, in a temporary file beside the installed
// ones; the file is removed unless `Updater::install` takes it. Movable; one owner.
class VerifiedPackage {
 public:
  VerifiedPackage(VerifiedPackage&& other) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&& other) noexcept;
  ~VerifiedPackage();

  const std::string& version() const { return version_; }
  const std::string& file_name() const { return file_name_; }  // from the download address
  const std::filesystem::path& temporary_file() const { return file_; }

 private:
  friend class Updater;
  VerifiedPackage(std::string version, std::string file_name, std::filesystem::path file)
      : version_(std::move(version)), file_name_(std::move(file_name)), file_(std::move(file)) {}
  void remove();

  std::string version_;
  std::string file_name_;
  std::filesystem::path file_;  // empty once installed or moved from
};

struct InstalledUpdate {
  std::string version;
  std::filesystem::path path;  // <updates_dir>/<version>/<file name>
};

// The configured updater. Immutable after `create`, so safe from any thread; every call but
// `create` blocks on the network or the disk (run it off the main thread). A stop request
// ends a transfer with Cancelled.
class Updater {
 public:
  // Refuses a key that does not parse and a running version that is no semantic version.
  static Result<Updater> create(UpdaterConfig config);

  // Fetches the manifest from the endpoint: the update it offers, or none (see read_update).
  Result<std::optional<Update>> check(std::stop_token stop = {}) const;
  // Downloads the package to a temporary file under the updates folder, reporting to
  // `on_event` on the calling thread, then checks its signature.
  Result<VerifiedPackage> download(const Update& update, const DownloadEvents& on_event,
                                   std::stop_token stop = {}) const;
  // Moves the package to <updates_dir>/<version>/<file name>, replacing a file of that name.
  Result<InstalledUpdate> install(VerifiedPackage package) const;
  Result<InstalledUpdate> download_and_install(const Update& update, const DownloadEvents& on_event,
                                               std::stop_token stop = {}) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, minisign::PublicKey key, Semver current)
      : config_(std::move(config)), key_(key), current_(std::move(current)) {}

  UpdaterConfig config_;
  minisign::PublicKey key_;
  Semver current_;
};

}  // namespace noru::shell
