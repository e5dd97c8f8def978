#pragma once
// Who the application is, where its pages come from, how they are secured and how the
// updater is set up: compiled in, never read from a file, never changed while running.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/assets.h"
#include "config/version.h"
#include "shell/acl.h"
#include "shell/updater/semver.h"

namespace noru::config {

enum class InstallerKind { Nsis };

struct IdentityConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;  // names the application data and log folders
};

struct BuildConfig {
  // Only development builds load their pages from here; release builds never contact it.
  std::string_view dev_url;
  std::string_view frontend_dist;  // relative to config/; the asset table is built from it
};

struct AppSection {
  std::span<const std::string_view> windows;  // declared windows: the program makes its own
  std::optional<std::string_view> tray_icon;  // the program makes its tray icon itself
  bool has_global_shell_object = false;       // pages use the bridge module instead
};

struct SecurityConfig {
  std::string_view content_security_policy;  // for release and development builds alike
  // The scheme is on; which paths it serves (the recordings folder only) the shell decides
  // when it serves one, so no patterns are recorded here.
  bool local_file_scheme = false;
  std::span<const std::string_view> capabilities;  // the grants come from the grant tables
};

struct UpdaterPluginConfig {
  std::span<const std::string_view> endpoints;  // release manifests (`latest.json`)
  std::string_view pubkey;  // a minisign public key file in base64 (152 characters)
};

// The only plugin with an entry: the others get what they need in code when registered.
struct PluginsConfig {
  UpdaterPluginConfig updater;
};

// The expected SHA-256 of one built-in model file, 64 lower-case hex digits.
struct BuiltinModelDigest {
  std::string_view filename;
  std::string_view sha256;
};

struct ModelsConfig {
  // The model hub's public endpoint; HF_ENDPOINT replaces it.
  std::string_view hub_endpoint;
  // The maker's download mirror, tried when the hub fails: scheme and host, no trailing slash.
  // It serves "{base}/{repo}/{rev}/{file}" and "{base}/{filename}".
  std::string_view mirror_base;
  // The digests of the built-in entries' files on that mirror.
  std::span<const BuiltinModelDigest> builtin_digests;
};

struct ApplicationConfig {
  IdentityConfig identity;
  BuildConfig build;
  AppSection app;
  SecurityConfig security;
  std::span<const std::string_view> bundle_icons;
  PluginsConfig plugins;
  ModelsConfig models;
  InstallerKind installer = InstallerKind::Nsis;
};

inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};
inline constexpr std::array<std::string_view, 1> kUpdateEndpoints = {
    "https://updates.noru.invalid/releases/latest/download/latest.json"};

// Our own release key; its secret half was never kept, as there is no release channel yet.
inline constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDA5MTQ0NUM4QjA0Njc4ClJXUjRSckRJUlJRSkRh"
    "NG9IVDNUeU1PaUNoYm95TC9lSkdEcUNWN2xSQ3Y4Vk54d1Q0RnlYYlI0Cg==";

// Placeholders, as for the updater: the hub organisation and the mirror do not exist yet.
inline constexpr std::string_view kModelsHubEndpoint = "https://hub.noru.invalid";
inline constexpr std::string_view kModelsMirrorBase = "https://models.noru.invalid";

// Placeholders until the mirror exists: no real file has these digests, so a download of a
// built-in entry fails verification until the real values are configured here.
inline constexpr std::array<BuiltinModelDigest, 5> kBuiltinModelDigests = {{
    {"ggml-small.bin", "0000000000000000000000000000000000000000000000000000000000000001"},
    {"whisper-medium-q4_1.bin", "0000000000000000000000000000000000000000000000000000000000000002"},
    {"ggml-large-v3-turbo.bin", "0000000000000000000000000000000000000000000000000000000000000003"},
    {"ggml-large-v3-q5_0.bin", "0000000000000000000000000000000000000000000000000000000000000004"},
    {"breeze-asr-q5_k.bin", "0000000000000000000000000000000000000000000000000000000000000005"},
}};

// 'self' also covers the page server's own WebSocket (same host and port) and its local-file
// route, both on the loopback origin whose port is only known at run time.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self'";

inline constexpr ApplicationConfig kApplicationConfig{
    .identity = {.product_name = "Noru", .version = kProjectVersion, .identifier = "com.noru.app"},
    .build = {.dev_url = "http://localhost:1420/", .frontend_dist = "../dist"},
    .app = {.windows = {}, .tray_icon = std::nullopt, .has_global_shell_object = false},
    .security = {.content_security_policy = kContentSecurityPolicy,
                 .local_file_scheme = true,
                 .capabilities = {}},
    .bundle_icons = kBundleIcons,
    .plugins = {.updater = {.endpoints = kUpdateEndpoints, .pubkey = kUpdatePubkey}},
    .models = {.hub_endpoint = kModelsHubEndpoint,
               .mirror_base = kModelsMirrorBase,
               .builtin_digests = kBuiltinModelDigests},
    .installer = InstallerKind::Nsis,
};

// "nsis", as the application information reports it.
std::string_view installer_kind_name(InstallerKind kind);

struct PackageIdentity {
  std::string name;
  shell::Semver version;  // what the application information reports and the updater compares
  std::string description;
  std::string package_name;
  std::string authors;
};

// The default window icon: 16 by 16 pixels, 8-bit RGBA, rows top to bottom.
struct WindowIcon {
  static constexpr std::uint32_t kWidth = 16;
  static constexpr std::uint32_t kHeight = 16;
  std::array<std::uint8_t, kWidth * kHeight * 4> rgba{};
};

// Built once at start-up, read-only afterwards, read from any thread without locking.
struct ApplicationContext {
  ApplicationConfig config;
  EmbeddedAssetTable assets;
  WindowIcon default_window_icon;
  PackageIdentity package_info;
  // From config/permissions.h; shared with the shell, which checks every page call with it.
  std::shared_ptr<const shell::Authority> authority;
  // The text `config.models.mirror_base` views once a test pointed it elsewhere.
  std::shared_ptr<const std::string> models_mirror_text;
};

// Reads no file and depends on nothing but its argument; cannot fail.
ApplicationContext build_application_context(EmbeddedAssetTable assets);

// Points the context's models mirror at `base` (tests: a loopback mirror). Copies of the
// context keep the text alive.
void point_models_mirror_at(ApplicationContext& context, std::string base);

}  // namespace noru::config
