/*
 * Pins the application's fixed settings and checks what build_application_context makes of them.
 * The first tests read kApplicationConfig directly and compare it with literals, the project
 * version macro and the decoded updater key. The later ones build a context from an empty asset
 * table and check the mirror override, the package identity and the window icon.
 */
#include "config/app_config.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/updater/minisign.h"

namespace noru::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the views into strings so that the matchers can compare and print them as plain text.
std::vector<std::string> texts(std::span<const std::string_view> list) {
  return {list.begin(), list.end()};
}

TEST(ApplicationConfig, HoldsTheApplicationsSettings) {
  const ApplicationConfig& c = kApplicationConfig;
  EXPECT_EQ(c.identity.product_name, "Noru");
  EXPECT_EQ(c.identity.identifier, "com.noru.app");
  EXPECT_EQ(c.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_THAT(texts(c.app.windows), IsEmpty());
  EXPECT_FALSE(c.app.tray_icon.has_value());
  EXPECT_FALSE(c.app.has_global_shell_object);
  EXPECT_EQ(c.security.content_security_policy,
            "default-src 'self'; script-src 'self'; connect-src 'self'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self'");
  EXPECT_TRUE(c.security.local_file_scheme);
  EXPECT_THAT(texts(c.security.capabilities), IsEmpty());
  EXPECT_THAT(texts(c.bundle_icons),
              ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"));
  // Stops the test here if the count is off, because the next check indexes the first endpoint.
  ASSERT_EQ(c.plugins.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.plugins.updater.endpoints[0].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(installer_kind_name(c.installer), "nsis");
}

// The version is checked against both the build system's value and a literal, so a version bump
// has to update the literal here and the numbers in AttachesIdentityAndIcon.
TEST(ApplicationConfig, VersionIsTheProjectVersion) {
  EXPECT_EQ(kApplicationConfig.identity.version, NORU_CMAKE_VERSION);
  EXPECT_EQ(kApplicationConfig.identity.version, "4.1.1");
}

TEST(ApplicationConfig, UpdaterKeyIsOurMinisignKey) {
  const std::string_view pubkey = kApplicationConfig.plugins.updater.pubkey;
  EXPECT_EQ(pubkey.size(), 152u);
  auto key = shell::minisign::decode_public_key_file(pubkey);
  // A key that does not decode ends the test with the decoder's message, before the result is
  // dereferenced.
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(shell::minisign::key_id_text(key->key_id), "0D091445C8B04678");
}

TEST(ApplicationConfig, ModelsMirrorIsSchemeAndHostOnly) {
  const std::string_view base = kApplicationConfig.models.mirror_base;
  ASSERT_TRUE(base.starts_with("https://")) << base;
  EXPECT_EQ(base.find('/', std::string_view("https://").size()), std::string_view::npos) << base;
  EXPECT_TRUE(base.ends_with(".invalid")) << base;  // a placeholder until there is a mirror
}

TEST(BuildApplicationContext, ModelsMirrorCanBePointedElsewhere) {
  ApplicationContext context = build_application_context(EmbeddedAssetTable{});
  EXPECT_EQ(context.config.models.mirror_base, kModelsMirrorBase);
  std::string base = "http://127.0.0.1:4567";
  point_models_mirror_at(context, base);
  // Clearing the caller's string, then replacing the context it was set on, shows that the copy
  // depends on neither for its mirror address. The rebuilt context is back at the default, so the
  // override does not leak into later contexts.
  base.clear();
  const ApplicationContext copy = context;
  context = build_application_context(EmbeddedAssetTable{});
  EXPECT_EQ(copy.config.models.mirror_base, "http://127.0.0.1:4567");
  EXPECT_EQ(context.config.models.mirror_base, kModelsMirrorBase);
}

TEST(BuildApplicationContext, AttachesIdentityAndIcon) {
  const ApplicationContext context = build_application_context(EmbeddedAssetTable{});
  EXPECT_EQ(context.config.identity.identifier, "com.noru.app");

  const PackageIdentity& id = context.package_info;
  EXPECT_EQ(id.name, "Noru");
  EXPECT_EQ(id.description, "Noru");
  EXPECT_EQ(id.package_name, "noru");
  EXPECT_FALSE(id.authors.empty());
  EXPECT_EQ(id.version.major, 4u);
  EXPECT_EQ(id.version.minor, 1u);
  EXPECT_EQ(id.version.patch, 1u);
  EXPECT_THAT(id.version.pre_release, IsEmpty());
  EXPECT_THAT(id.version.build, IsEmpty());

  const WindowIcon& icon = context.default_window_icon;
  EXPECT_EQ(icon.rgba.size(), 1024u);
  EXPECT_EQ(WindowIcon::kWidth * WindowIcon::kHeight * 4, 1024u);
  // Opaque in the middle, transparent in the corner: an image, not a blank buffer.
  const auto alpha = [&](std::size_t x, std::size_t y) { return icon.rgba[(y * 16 + x) * 4 + 3]; };
  // With four bytes to a pixel and alpha last, (8, 8) reads byte (8 * 16 + 8) * 4 + 3 = 547 and
  // (0, 0) reads byte 3.
  EXPECT_EQ(alpha(8, 8), 0xff);
  EXPECT_EQ(alpha(0, 0), 0x00);
}

}  // namespace
}  // namespace noru::config
