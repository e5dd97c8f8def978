// The reference peer of the round-trip bench: answers the Hello handshake, then every frame
// it reads with the same pre-encoded reply after a fixed delay, so a round trip through it
// costs the pipes and the supervisor's side alone.
//   engine_echo_worker --transcribe-worker [--cpu-only] --reply=FILE --delay-ms=N

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "engine_supervisor/protocol/frames.h"

namespace pr = noru::engine_supervisor::protocol;

namespace {

// One whole frame, its sections read but not decoded; false at the end of input.
bool skip_frame(pr::ByteSource& in) {
  for (int section = 0; section < 2; ++section) {
    std::uint8_t size[4];
    std::size_t got = 0;
    while (got < sizeof size) {
      auto n = in.read_some({size + got, sizeof size - got});
      if (!n || *n == 0) return false;
      got += *n;
    }
    const std::uint32_t length =
        size[0] | size[1] << 8 | size[2] << 16 | static_cast<std::uint32_t>(size[3]) << 24;
    if (!pr::read_frame_section(in, length)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reply_path;
  int delay_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--reply=")) reply_path = arg.substr(8);
    if (arg.starts_with("--delay-ms=")) delay_ms = std::stoi(std::string(arg.substr(11)));
  }
  std::ifstream file(reply_path, std::ios::binary);
  const std::string reply((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (reply.empty()) {
    std::fprintf(stderr, "engine_echo_worker: no reply in '%s'\n", reply_path.c_str());
    return 2;
  }
  const auto hello = pr::encode_response_frame(pr::Response{pr::Response::Hello{}});
  if (!hello) return 2;

  pr::FdSource fd(STDIN_FILENO);
  pr::BufferedSource in(fd);
  if (!skip_frame(in) || !pr::write_all(STDOUT_FILENO, hello->bytes())) return 0;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(reply.data()),
                                            reply.size());
  while (skip_frame(in)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (!pr::write_all(STDOUT_FILENO, bytes)) return 1;
  }
  return 0;
}
