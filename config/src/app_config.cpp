#include "config/app_config.h"

#include <memory>
#include <utility>

#include "config/permissions.h"
#include "core/log/log.h"

namespace noru::config {
namespace {

// An orange disc on a transparent ground with a white upright bar in its middle: readable at
// 16 pixels, and drawn here so that no image file is needed to build.
constexpr WindowIcon make_default_window_icon() {
  WindowIcon icon;
  for (std::uint32_t y = 0; y < WindowIcon::kHeight; ++y) {
    for (std::uint32_t x = 0; x < WindowIcon::kWidth; ++x) {
      // Distances from the centre (7.5, 7.5) in half pixels, so the disc is symmetric.
      const int dx = 2 * static_cast<int>(x) - 15;
      const int dy = 2 * static_cast<int>(y) - 15;
      const bool in_disc = dx * dx + dy * dy <= 15 * 15;
      const bool in_bar = (x == 7 || x == 8) && y >= 4 && y <= 11;
      std::array<std::uint8_t, 4> px{0, 0, 0, 0};
      if (in_bar) {
        px = {0xff, 0xff, 0xff, 0xff};
      } else if (in_disc) {
        px = {0xe8, 0x59, 0x0c, 0xff};
      }
      const std::size_t at = (y * WindowIcon::kWidth + x) * 4;
      for (std::size_t c = 0; c < 4; ++c) icon.rgba[at + c] = px[c];
    }
  }
  return icon;
}

constexpr WindowIcon kDefaultWindowIcon = make_default_window_icon();

}  // namespace

std::string_view installer_kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Nsis: return "nsis";
  }
  return "nsis";
}

ApplicationContext build_application_context(EmbeddedAssetTable assets) {
  const ApplicationConfig& config = kApplicationConfig;
  auto version = shell::Semver::parse(config.identity.version);
  if (!version) {
    // The version is ours and fixed at build time: a failure here is a broken build.
    log::fatal("noru::config", version.error().message);
  }
  return ApplicationContext{
      .config = config,
      .assets = std::move(assets),
      .default_window_icon = kDefaultWindowIcon,
      .package_info =
          {
              .name = std::string(config.identity.product_name),
              .version = std::move(*version),
              .description = "Noru",
              .package_name = "noru",
              .authors = "The Noru developers",
          },
      .authority = std::make_shared<const shell::Authority>(grant_table()),
  };
}

void point_models_mirror_at(ApplicationContext& context, std::string base) {
  context.models_mirror_text = std::make_shared<const std::string>(std::move(base));
  context.config.models.mirror_base = *context.models_mirror_text;
}

}  // namespace noru::config
