// Applying the autostart setting through the shell's autostart service.

#include "autostart/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/plugins/autostart.h"
#include "shell/testing/autostart_control.h"
#include "shell/testing/control.h"

namespace noru {
namespace {

using noru::test_support::LogCapture;
using noru::test_support::TempDir;
using ::testing::ElementsAre;

// An application with a real autostart service whose configuration lives in a temporary directory.
// The application is declared last and so goes first, before the service, the control and the
// directory it relies on.
struct AutostartApp {
  AutostartApp() {
    shell::AutostartConfig config;
    // Sends the entry into the temporary directory instead of the configuration of the user
    // running the tests.
    config.config_home = dir / "config";
    config.executable = "/opt/noru/noru";
    autostart = std::make_shared<shell::Autostart>(std::move(config));
    shell::Builder builder;
    // The application and the fixture share one service, so a test can ask it directly what the
    // setting did.
    builder.manage(autostart);
    app.emplace(control.build(builder).value());
  }

  TempDir dir;
  shell::testing::Control control;
  std::shared_ptr<shell::Autostart> autostart;
  std::optional<shell::App> app;
};

TEST(ApplyAutostartSetting, RegistersAndUnregistersSilently) {
  AutostartApp a;
  LogCapture log;
  apply_autostart_setting(a.app->handle(), true);
  EXPECT_TRUE(a.autostart->is_enabled());
  // Enabling twice must neither fail nor log anything.
  apply_autostart_setting(a.app->handle(), true);
  EXPECT_TRUE(a.autostart->is_enabled());
  apply_autostart_setting(a.app->handle(), false);
  EXPECT_FALSE(a.autostart->is_enabled());
  EXPECT_TRUE(log.lines().empty());
}

TEST(ApplyAutostartSetting, AFailureIsOnlyAWarningNamingTheRequest) {
  AutostartApp a;
  // Acts on the service alone and is separate from a.control, which built the application.
  shell::testing::AutostartControl control(*a.autostart);
  control.fail_enable("cannot write the entry");
  control.fail_disable("nothing to remove");
  LogCapture log;
  apply_autostart_setting(a.app->handle(), true);
  apply_autostart_setting(a.app->handle(), false);
  EXPECT_THAT(log.lines(),
              ElementsAre("WARN noru_app_lib::autostart Failed to apply autostart setting "
                          "(enabled=true): cannot write the entry",
                          "WARN noru_app_lib::autostart Failed to apply autostart setting "
                          "(enabled=false): nothing to remove"));
  EXPECT_FALSE(a.autostart->is_enabled());
}

TEST(ApplyAutostartSetting, AnEntryInTheWayIsReportedWithTheServiceText) {
  AutostartApp a;
  // A directory at the entry's own path keeps the service from writing a file there.
  std::filesystem::create_directories(a.dir / "config" / "autostart" / "Noru.desktop");
  LogCapture log;
  apply_autostart_setting(a.app->handle(), true);
  // Stops here when nothing was logged, since the next check reads the first line.
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind from position 0 tests for a prefix; whatever follows "cannot write " is left open.
  EXPECT_EQ(log.lines()[0].rfind("WARN noru_app_lib::autostart Failed to apply autostart setting "
                                 "(enabled=true): cannot write ",
                                 0),
            0u)
      << log.lines()[0];
}

}  // namespace
}  // namespace noru
