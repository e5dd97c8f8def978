/*
 * Checks the loading of tray icons from a resource folder, with the bundled files for success and
 * a temporary folder of awkward files for refusals. Each test builds a small application whose
 * resource folder it chooses, then asks for icons by relative path. The loader has to hand back
 * decoded pixels or an error, and must not hang or read without bound on special files.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"
#include "tray/tray.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// `app` is declared after `control`, which builds it, and is therefore destroyed first. A failed
// build throws from `value()`.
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

// `dir` is the parent of "resources", since the icon paths begin with that folder themselves.
shell::ShellPaths resources_in(const fs::path& dir) {
  shell::ShellPaths paths;
  paths.resource_dir = dir;
  return paths;
}

// Three activities, two notice states and two themes make 12 combinations that share 8 images. The
// set compares pixels and not paths, so two files with the same picture would fail the count.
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
  // Creates a folder under an icon's name, so that path exists but can't be read as a file.
  fs::create_directories(dir / "resources" / "tray_idle.png" / "folder");
  std::ofstream(dir / "resources" / "tray_text.png") << "not an image";
  // The eight-byte PNG signature with nothing after it: recognisable as the format, yet not
  // decodable.
  std::ofstream(dir / "resources" / "tray_cut.png") << std::string("\x89PNG\r\n\x1a\n", 8);
  IconApp app(resources_in(dir.path()));
  for (const char* path :
       {"resources/tray_missing.png", "resources/tray_idle.png", "resources/tray_text.png",
        "resources/tray_cut.png", "../resources/tray_idle.png"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(load_tray_icon(app.handle(), path));
  }
  // Without any resource folder there is nothing to resolve against, which has to be an error too.
  IconApp no_folder{shell::ShellPaths{}};
  EXPECT_FALSE(load_tray_icon(no_folder.handle(), "resources/tray_idle.png"));
}

// A shipped icon's bytes, then zeros (a hole, not written) up to `size` bytes.
void write_padded_icon(const fs::path& path, std::uint64_t size) {
  fs::copy_file(fs::path(NORU_BUNDLE_DIR) / "resources" / "tray_idle.png", path);
  fs::resize_file(path, size);
}

TEST(LoadTrayIcon, OnlyABoundedRegularFileIsRead) {
  test_support::TempDir dir;
  const fs::path res = dir / "resources";
  fs::create_directories(res / "folder.png");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // test would hang if the loader simply opened it.
  ASSERT_EQ(::mkfifo((res / "fifo.png").c_str(), 0600), 0);
  // A device without an end: reading until the end of the file would never finish.
  fs::create_symlink("/dev/zero", res / "zero.png");
  // One byte over the cap is refused and exactly the cap, below, still loads, so the limit is
  // inclusive. The zeros after the image don't disturb the decoding.
  write_padded_icon(res / "over.png", kMaxTrayIconFileBytes + 1);
  write_padded_icon(res / "huge.png", std::uint64_t{1} << 30);
  write_padded_icon(res / "at_cap.png", kMaxTrayIconFileBytes);
  fs::create_symlink(fs::path(NORU_BUNDLE_DIR) / "resources" / "tray_idle.png", res / "link.png");
  // A relative target resolves from the link's own folder. The size that counts is the target's,
  // so this link is refused while the one to a bundled icon loads.
  fs::create_symlink("over.png", res / "link_over.png");
  IconApp app(resources_in(dir.path()));
  const std::string too_large = fmt::format("larger than {} bytes", kMaxTrayIconFileBytes);
  const struct {
    std::string_view path;
    std::string refusal;  // empty: it loads
  } cases[] = {
      {"resources/fifo.png", "not a regular file"},
      {"resources/zero.png", "not a regular file"},
      {"resources/folder.png", "not a regular file"},
      {"resources/over.png", too_large},
      {"resources/huge.png", too_large},
      {"resources/link_over.png", too_large},
      {"resources/at_cap.png", ""},
      {"resources/link.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto icon = load_tray_icon(app.handle(), c.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(icon) << icon.error().message;
      EXPECT_EQ(icon->width, 32u);
      continue;
    }
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().kind, ErrorKind::InvalidInput);
    EXPECT_THAT(icon.error().message, HasSubstr(c.refusal));
  }
}

}  // namespace
}  // namespace noru
