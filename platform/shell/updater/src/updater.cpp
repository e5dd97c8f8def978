/*
 * Finds, fetches and places application updates. Updater::create turns the configuration into a
 * parsed key and version; check then fetches the manifest through transfer and has read_update
 * decide whether it offers something newer. An Update goes to download, which streams the package
 * through the same transfer into a PartialFile, verifies its signature and yields a
 * VerifiedPackage for install to move into a folder named after the version. One file on disk
 * passes along that chain, and its current holder deletes it when dropped, so a failure at a step
 * needs no separate cleanup.
 */
#include "shell/updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error/panic.h"
#include "core/files/unique_fd.h"
#include "core/format/record.h"
#include "core/http/http.h"
#include "core/json/json.h"
#include "core/log/log.h"

namespace noru::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "noru::shell::updater";
constexpr std::string_view kPartialPrefix = ".download-";

std::string errno_text(int error) { return os_error_text(error, OsErrorForm::WordsOnly); }

bool is_http_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// ---- The manifest ----

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformEntry> entry;  // kUpdatePlatform's, the one this build reads
};

// The parameter has no name because only its type matters: it selects the overload that describes
// this struct.
constexpr auto describe(const PlatformEntry*) {
  return format::record("PlatformEntry", format::field("url", &PlatformEntry::url),
                        format::field("signature", &PlatformEntry::signature));
}

// Only this platform's entry is read as a record; the others need only be well-formed JSON.
Status read_platforms(json::Source& in, std::optional<PlatformEntry>& entry) {
  return json::read_map(in, [&](std::string key) -> Status {
    if (key != kUpdatePlatform) return in.skip();
    // Reading into a local first means `entry` is set only once the whole record was read.
    PlatformEntry read;
    NORU_TRY(json::read_record(in, read));
    entry = std::move(read);
    return {};
  });
}

constexpr auto describe(const Manifest*) {
  using format::field;
  // The JSON key "platforms" fills the single `entry` through read_platforms. A manifest that
  // lacks this platform still reads, with `entry` empty, and read_update then reports NotFound
  // instead of a malformed manifest.
  return format::record("ReleaseManifest", field("version", &Manifest::version),
                        field("notes", &Manifest::notes).defaulted(),
                        field("pub_date", &Manifest::pub_date).defaulted(),
                        field("platforms", &Manifest::entry).read_by(read_platforms));
}

tl::unexpected<Error> bad_manifest(std::string_view why) {
  return fail(ErrorKind::Protocol, "invalid release manifest: {}", why);
}

// The last path segment of the address, kept to a portable file name.
std::string package_file_name(std::string_view url) {
  // The query and fragment go first, since a slash inside them would otherwise count as the last
  // one. For example "dl/App%201.2.tar.gz?k=a/b" is cut to "dl/App%201.2.tar.gz", then to
  // "App%201.2.tar.gz", and ends as "App_201.2.tar.gz".
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
  for (char& c : name) {
    const bool is_plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '+';
    if (!is_plain) c = '_';
  }
  // An address that ends in a slash leaves no name, and "." or ".." would mean a folder when
  // joined to a path, so names that are empty or only dots get a fixed one.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "package";
  return name;
}

// ---- Transfers ----

// Receives each chunk of the body with the announced length of the whole body, if any.
using ChunkSink =
    std::function<Status(std::string_view chunk, std::optional<std::uint64_t> length)>;

// GETs `url` (http or https only, redirects followed), handing the body to `sink`. Answers the
// body's announced length. Transport and HTTP failures are Unavailable, a stop Cancelled.
Result<std::optional<std::uint64_t>> transfer(const std::string& url, const std::string& user_agent,
                                              std::stop_token stop, const ChunkSink& sink) {
  // Shared by the two handlers: the head's handler stores it and the body's handler passes it on
  // with each chunk.
  std::optional<std::uint64_t> length;
  const http::Handlers handlers{
      .on_head = [&](const http::ResponseHead& head) -> Status {
        if (head.status >= 400)
          return fail(ErrorKind::Unavailable, "The requested URL returned error: {}", head.status);
        length = head.content_length;
        return {};
      },
      .on_body = [&](std::string_view chunk) -> Status {
        Status st;
        // The sink may call a listener supplied by the caller. A panic there becomes an ordinary
        // Internal error, which travels the same way as a failed write.
        if (auto what = catch_panic([&] { st = sink(chunk, length); }))
          st = fail(ErrorKind::Internal, "a download listener failed: {}", *what);
        return st;
      }};
  auto head = http::fetch(http::shared_client(), {.url = url, .user_agent = user_agent}, handlers,
                          std::move(stop));
  // The fetch error wraps the plain Error together with other data; callers get only the inner
  // one.
  if (!head) return tl::unexpected(std::move(head.error().error));
  return head->content_length;
}

// The download's file until it verified: removed when dropped.
class PartialFile {
 public:
  PartialFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // The path is exchanged for an empty one because the destructor unlinks whatever path is left: a
  // moved-from object must not delete the file its successor now owns.
  PartialFile(PartialFile&& other) noexcept
      : path_(std::exchange(other.path_, fs::path())), fd_(std::move(other.fd_)) {}
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  static Result<PartialFile> create(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ErrorKind::Io, "cannot create {}: {}", dir.string(), ec.message());
    // mkostemp replaces the six X's in place, so the template has to be a mutable string, and
    // afterwards `name` is the real path.
    std::string name = (dir / (std::string(kPartialPrefix) + "XXXXXX")).string();
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts while a
    // download runs.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return fail(ErrorKind::Io, "cannot create a file in {}: {}", dir.string(), errno_text(errno));
    return PartialFile(fs::path(name), fd);
  }

  // Loops because write may take only part of the bytes: if 4 of 10 are taken, the remaining 6 go
  // into the next call. A call interrupted by a signal is repeated with the same bytes.
  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return fail(ErrorKind::Io, "cannot write {}: {}", path_.string(), errno_text(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // Flushes the data to disk and closes the file, so no write can follow this call. The path stays
  // owned, and the destructor still removes the file unless release is called.
  Status finish() {
    const int rc = ::fsync(fd_.get());
    // Saved before the close below, which may overwrite errno.
    const int error = errno;
    fd_.reset();
    if (rc != 0)
      return fail(ErrorKind::Io, "cannot write {}: {}", path_.string(), errno_text(error));
    return {};
  }
  const fs::path& path() const { return path_; }
  // Hands the duty to delete the file to the caller; the empty path left behind turns the
  // destructor's unlink off.
  fs::path release() { return std::exchange(path_, fs::path()); }

 private:
  fs::path path_;
  UniqueFd fd_;
};

}  // namespace

// Answers an empty optional when the manifest is valid but not newer. Every check runs before the
// versions are compared, so a broken manifest is an error even for a build that is already up to
// date.
Result<std::optional<Update>> read_update(std::string_view manifest_text, const Semver& current) {
  Manifest manifest;
  auto read = json::read_from_text(
      manifest_text, [&](json::Source& in) { return json::read_record(in, manifest); });
  if (!read) return bad_manifest(read.error().message);
  auto version = Semver::parse(manifest.version);
  if (!version) return bad_manifest(version.error().message);
  if (!manifest.entry)
    return fail(ErrorKind::NotFound, "the release manifest has no package for {}", kUpdatePlatform);
  if (!is_http_url(manifest.entry->url))
    return bad_manifest(fmt::format("the package address {} is not http or https",
                                    json::quoted(manifest.entry->url)));
  auto signature = minisign::decode_signature_file(manifest.entry->signature);
  if (!signature) return bad_manifest(signature.error().message);
  // A second pass over the same text keeps the whole document, including the parts that the record
  // reader skipped.
  auto raw = json::parse(manifest_text);
  if (!raw) return bad_manifest(raw.error().message);

  // An equal version is no update. Build metadata does not count in this comparison, so 4.1.1+b is
  // not offered to a running 4.1.1+a.
  if (*version <= current) return std::optional<Update>();
  return std::optional<Update>(Update{
      .version = std::move(manifest.version),
      .current_version = current.to_string(),
      .notes = std::move(manifest.notes),
      .pub_date = std::move(manifest.pub_date),
      .url = std::move(manifest.entry->url),
      .signature = std::move(*signature),
      .raw_json = std::move(*raw),
  });
}

VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept
    : version_(std::move(other.version_)),
      file_name_(std::move(other.file_name_)),
      file_(std::exchange(other.file_, fs::path())) {}

VerifiedPackage& VerifiedPackage::operator=(VerifiedPackage&& other) noexcept {
  // Without this test a self-assignment would delete the object's own file in remove().
  if (this != &other) {
    remove();
    version_ = std::move(other.version_);
    file_name_ = std::move(other.file_name_);
    file_ = std::exchange(other.file_, fs::path());
  }
  return *this;
}

VerifiedPackage::~VerifiedPackage() { remove(); }

// Can be called repeatedly: clearing the path makes later calls do nothing. The result of unlink
// is ignored, as the destructor has no way to report it.
void VerifiedPackage::remove() {
  if (!file_.empty()) ::unlink(file_.c_str());
  file_.clear();
}

// Checks the address, the key and the running version up front, so that a bad configuration fails
// here as an error and not during a later check or download.
Result<Updater> Updater::create(UpdaterConfig config) {
  if (!is_http_url(config.endpoint))
    return fail(ErrorKind::InvalidInput, "the update endpoint {} is not http or https",
                json::quoted(config.endpoint));
  auto key = minisign::decode_public_key_file(config.pubkey);
  if (!key) return tl::unexpected(std::move(key.error()));
  auto current = Semver::parse(config.current_version);
  if (!current) return tl::unexpected(std::move(current.error()));
  return Updater(std::move(config), *key, std::move(*current));
}

Result<std::optional<Update>> Updater::check(std::stop_token stop) const {
  std::string body;
  const ChunkSink sink = [&](std::string_view chunk, std::optional<std::uint64_t>) -> Status {
    // Tested before the append, so `body` never grows past the limit, whatever length the server
    // announced or left out.
    if (body.size() + chunk.size() > kMaxManifestBytes)
      return fail(ErrorKind::Protocol, "the release manifest is larger than {} bytes",
                  kMaxManifestBytes);
    body.append(chunk);
    return {};
  };
  auto fetched = transfer(config_.endpoint, fmt::format("Noru/{}", config_.current_version),
                          std::move(stop), sink);
  if (!fetched) {
    // Only the message gains context; the kind is kept, so callers can still tell a stop from an
    // unreachable server.
    Error e = std::move(fetched.error());
    e.message = fmt::format("Failed to fetch the release manifest: {}", e.message);
    return tl::unexpected(std::move(e));
  }
  auto update = read_update(body, current_);
  // The outer test is for success, the inner one for an update being present.
  if (update && *update)
    NORU_INFO(kTarget, "Update {} is available (running {})", (*update)->version,
              config_.current_version);
  return update;
}

Result<VerifiedPackage> Updater::download(const Update& update, const DownloadEvents& on_event,
                                          std::stop_token stop) const {
  auto refuse = [](Error e, std::string_view context) {
    e.message = fmt::format("{}: {}", context, e.message);
    return tl::unexpected(std::move(e));
  };
  // Created before the request, so a folder that cannot be written to fails without any network
  // traffic.
  auto partial = PartialFile::create(config_.updates_dir);
  if (!partial) return refuse(std::move(partial.error()), "Failed to download the update");

  bool is_started = false;
  // Reports Started at most once: with the first chunk, or after the transfer when the body was
  // empty and the sink never ran.
  auto start = [&](std::optional<std::uint64_t> length) {
    if (is_started) return;
    is_started = true;
    on_event({.kind = DownloadEvent::Kind::Started, .content_length = length});
  };
  const ChunkSink sink = [&](std::string_view chunk,
                             std::optional<std::uint64_t> length) -> Status {
    start(length);
    // Written before it is reported, so Progress counts only bytes the file has already taken.
    if (auto st = partial->write(chunk); !st) return st;
    on_event({.kind = DownloadEvent::Kind::Progress, .chunk_length = chunk.size()});
    return {};
  };
  auto fetched =
      transfer(update.url, fmt::format("Noru/{}", config_.current_version), std::move(stop), sink);
  if (!fetched) return refuse(std::move(fetched.error()), "Failed to download the update");
  // These events are sent outside the transfer and its guard, so they need their own. Finished
  // means that the body has arrived; the signature is checked only afterwards.
  if (auto what = catch_panic([&] {
        start(*fetched);
        on_event({.kind = DownloadEvent::Kind::Finished});
      }))
    return fail(ErrorKind::Internal,
                "Failed to download the update: a download listener failed: {}", *what);
  // Has to come before the verification, which opens the file again by its path.
  if (auto st = partial->finish(); !st)
    return refuse(std::move(st.error()), "Failed to download the update");

  if (auto st = minisign::verify_file(key_, update.signature, partial->path()); !st) {
    NORU_WARN(kTarget, "Refused update {} from {}: {}", update.version, update.url,
              st.error().message);
    return refuse(std::move(st.error()), "The update package was refused");
  }
  // The file leaves the PartialFile only here, after verification; each earlier return lets the
  // destructor delete it.
  return VerifiedPackage(update.version, package_file_name(update.url), partial->release());
}

// Takes the package by value: on an early return its destructor removes the downloaded file.
Result<InstalledUpdate> Updater::install(VerifiedPackage package) const {
  const fs::path dir = config_.updates_dir / package.version_;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return fail(ErrorKind::Io, "Failed to install the update: cannot create {}: {}", dir.string(),
                ec.message());
  const fs::path target = dir / package.file_name_;
  // The download was created directly in the updates folder and the target lies below it, so a
  // rename normally stays on one filesystem and needs no copy. A file already at the target is
  // replaced. Once the rename has worked the package gives up its old path, which no longer names
  // its file.
  fs::rename(package.file_, target, ec);
  if (ec)
    return fail(ErrorKind::Io, "Failed to install the update: cannot place {}: {}", target.string(),
                ec.message());
  package.file_.clear();
  NORU_INFO(kTarget, "Installed update {} at {}", package.version_, target.string());
  return InstalledUpdate{package.version_, target};
}

Result<InstalledUpdate> Updater::download_and_install(const Update& update,
                                                      const DownloadEvents& on_event,
                                                      std::stop_token stop) const {
  auto package = download(update, on_event, std::move(stop));
  if (!package) return tl::unexpected(std::move(package.error()));
  return install(std::move(*package));
}

}  // namespace noru::shell
