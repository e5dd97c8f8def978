#pragma once
// A fixture server program (fixture_hub, fixture_chat) started as a child, with the address it
// printed on its first line.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/process/process.h"

namespace noru::test_support {

struct StartedFixture {
  Process process;
  std::string url;  // empty when the program ended without printing one
};

inline StartedFixture start_fixture(std::string program, std::vector<std::string> args) {
  SpawnOptions spawn;
  spawn.program = std::move(program);
  spawn.args = std::move(args);
  spawn.out = Stdio::Pipe;
  auto child = Process::spawn(spawn);
  EXPECT_TRUE(child.has_value());
  PipeReader out = *child->take_stdout();
  std::string line;
  char c = 0;
  while (true) {
    auto n = out.read(std::span<char>(&c, 1));
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  return {std::move(*child), line};
}

}  // namespace noru::test_support
