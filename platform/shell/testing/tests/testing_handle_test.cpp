/*
 * Checks the page URLs and origin that the testing helpers report, with and without a page server.
 * `run_app` starts a headless application, collects the values inside the set-up hook and hands
 * them back in `Seen`, so the tests compare plain data after the application is gone.
 */
#include "shell/testing/handle.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/assets.h"

namespace noru::shell::testing {
namespace {

struct Seen {
  std::optional<std::string> origin;
  std::optional<std::string> main;
  std::optional<std::string> main_again;
  std::optional<std::string> stranger;
};

// Runs a real application whose set-up builds `main` and reads the URLs.
Seen run_app(bool serves_pages) {
  Seen seen;
  Builder builder;
  force_headless(builder);
  if (serves_pages) {
    // The resolver finds no asset for any path; registering it is enough to get a page server,
    // since no page content is read here.
    builder.assets([](std::string_view) { return std::optional<Asset>(); }, "default-src 'self'");
  }
  builder.setup([&](AppHandle& app) -> Status {
    WindowOptions options;
    options.label = "main";
    options.url = "/settings";
    options.visible = false;
    if (auto built = app.build_window(options); !built) return tl::unexpected(built.error());
    seen.origin = server_origin(app);
    seen.main = page_url(app, "main");
    seen.main_again = page_url(app, "main");
    seen.stranger = page_url(app, "stranger");
    // Asked for during set-up, so `run` below returns 0 instead of waiting for events.
    app.exit(0);
    return {};
  });
  auto app = builder.build();
  EXPECT_TRUE(app) << app.error().message;
  if (app) {
    EXPECT_EQ(app->run(), 0);
  }
  return seen;
}

// Cuts out the text between `token=` and the next '&': "/settings?token=abc&window=main" gives
// "abc". The URL must contain `token=`.
std::string token_of(const std::string& url) {
  const auto at = url.find("token=") + 6;
  return url.substr(at, url.find('&', at) - at);
}

TEST(TestingHandle, GivesEachLabelItsOwnTokenUrl) {
  const Seen seen = run_app(/*serves_pages=*/true);
  ASSERT_TRUE(seen.origin && seen.main && seen.stranger);
  EXPECT_EQ(seen.main->rfind(*seen.origin + "/settings?token=", 0), 0u) << *seen.main;
  EXPECT_TRUE(seen.main->ends_with("&window=main")) << *seen.main;
  // Asking twice must give the same URL, so a label's token is stable.
  EXPECT_EQ(seen.main_again, seen.main);
  // A label without a window gets the main page under a token of its own.
  EXPECT_EQ(seen.stranger->rfind(*seen.origin + "/?token=", 0), 0u) << *seen.stranger;
  EXPECT_TRUE(seen.stranger->ends_with("&window=stranger")) << *seen.stranger;
  EXPECT_NE(token_of(*seen.stranger), token_of(*seen.main));
}

TEST(TestingHandle, NothingWithoutAPageServer) {
  const Seen seen = run_app(/*serves_pages=*/false);
  EXPECT_EQ(seen.origin, std::nullopt);
  EXPECT_EQ(seen.main, std::nullopt);
  EXPECT_EQ(seen.stranger, std::nullopt);
}

}  // namespace
}  // namespace noru::shell::testing
