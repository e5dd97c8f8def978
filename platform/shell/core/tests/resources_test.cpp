/*
 * Checks that resource names are joined to the resource folder and that names leading out of it
 * are refused.
 */
#include <gtest/gtest.h>

#include "shell/app_handle.h"

namespace noru::shell {
namespace {

TEST(ResolveResource, JoinsUnderTheResourceFolderAndRefusesEscapes) {
  ShellPaths paths;
  paths.resource_dir = std::filesystem::path("/opt/noru");
  EXPECT_EQ(resolve_resource(paths, "resources/models/vad.gguf").value(),
            std::filesystem::path("/opt/noru/resources/models/vad.gguf"));
  // The third goes down one level and up two, ending above the folder.
  for (const char* bad : {"", "/etc/passwd", "resources/../../etc/passwd", ".."}) {
    SCOPED_TRACE(bad);
    const auto result = resolve_resource(paths, bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidInput);
  }
  // Without a resource folder, even a good name fails.
  EXPECT_EQ(resolve_resource(ShellPaths{}, "resources/x.wav").error().message, "unknown path");
}

}  // namespace
}  // namespace noru::shell
