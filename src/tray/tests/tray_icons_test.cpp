#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"
#include "tray/tray.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

struct IconApp {
  explicit IconApp(shell::ShellPaths paths) {
    shell::Builder builder;
    builder.paths(std::move(paths));
    app.emplace(control.build(builder).value());
  }
  shell::AppHandle handle() const { return app->handle(); }

  shell::testing::Control control;
  std::optional<shell::App> app;
};

shell::ShellPaths resources_in(const fs::path& dir) {
  shell::ShellPaths paths;
  paths.resource_dir = dir;
  return paths;
}

TEST(LoadTrayIcon, TheEightBundledIconsResolveAndDecode) {
  IconApp bundle(resources_in(NORU_BUNDLE_DIR));
  std::set<std::vector<std::uint8_t>> distinct;
  for (TrayActivity activity :
       {TrayActivity::Idle, TrayActivity::Recording, TrayActivity::Transcribing}) {
    for (bool has_notice : {false, true}) {
      for (bool light : {false, true}) {
        const std::string_view path = tray_icon_path(activity, has_notice, light);
        SCOPED_TRACE(path);
        auto icon = load_tray_icon(bundle.handle(), path);
        ASSERT_TRUE(icon) << icon.error().message;
        EXPECT_EQ(icon->width, 32u);
        EXPECT_EQ(icon->height, 32u);
        EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);
        distinct.insert(icon->rgba);
      }
    }
  }
  EXPECT_EQ(distinct.size(), 8u);
}

TEST(LoadTrayIcon, EachFailureIsOneError) {
  test_support::TempDir dir;
  fs::create_directories(dir / "resources" / "tray_idle.png" / "folder");
  std::ofstream(dir / "resources" / "tray_text.png") << "not an image";
  std::ofstream(dir / "resources" / "tray_cut.png") << std::string("\x89PNG\r\n\x1a\n", 8);
  IconApp app(resources_in(dir.path()));
  for (const char* path :
       {"resources/tray_missing.png", "resources/tray_idle.png", "resources/tray_text.png",
        "resources/tray_cut.png", "../resources/tray_idle.png"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(load_tray_icon(app.handle(), path));
  }
  IconApp no_folder{shell::ShellPaths{}};
  EXPECT_FALSE(load_tray_icon(no_folder.handle(), "resources/tray_idle.png"));
}

}  // namespace
}  // namespace noru
