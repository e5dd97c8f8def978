// A scripted transcription worker peer for the supervisor's tests. It is started as
// `fake_worker --transcribe-worker [--cpu-only] STEP...` and runs the steps in order:
//
//   steps-from FILE      run the steps in FILE (one word a line) next
//   record FILE          write every argument and NORU_TRANSCRIBE_WORKER_LOG to FILE, one a line
//   hello                read a request, answer Hello without devices
//   hello-devices LIST   read a request, answer Hello with devices "key[=name],..." (index =
//   position) reply-ok             read a request, answer Ok reply-error TEXT     read a request,
//   answer Error TEXT reply-backend TEXT   read a request, answer BackendError TEXT read read a
//   request, answer nothing garbage              write bytes that are no frame to standard output
//   stderr N             write N numbered lines to standard error
//   stderr-line TEXT     write TEXT and a line feed to standard error
//   close-stdout         close standard output and go on
//   sleep MS             sleep
//   hang                 sleep until killed (ignores the end of its input)
//   grandchild FILE      start a process that keeps our standard streams open until killed,
//                        and write its pid to FILE
//   exit N               end with status N
//   signal N             end by signal N
//
// After the last step it reads its input to the end and exits with status 0, as a worker does.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_supervisor/protocol/frames.h"

namespace protocol = noru::engine_supervisor::protocol;

namespace {

struct Peer {
  protocol::FdSource fd{0};
  protocol::BufferedSource in{fd};
  std::string record_file;

  void note(const std::string& line) {
    if (record_file.empty()) return;
    std::ofstream(record_file, std::ios::app) << line << "\n";
  }

  // The next request; its end or a broken frame ends the peer.
  protocol::Request read_request() {
    auto frame = protocol::read_request_frame(in);
    if (!frame || !*frame) std::_Exit(frame ? 0 : 1);
    if (auto* hello = std::get_if<protocol::Request::Hello>(&(*frame)->request.value))
      note(hello->list_devices ? "list_devices=true" : "list_devices=false");
    return std::move((*frame)->request);
  }

  void answer(protocol::Response response) {
    read_request();
    if (!protocol::write_response(1, response)) std::_Exit(1);
  }
};

std::vector<protocol::DeviceInfo> devices_from(const std::string& list) {
  std::vector<protocol::DeviceInfo> out;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    std::size_t eq = item.find('=');
    protocol::DeviceInfo device;
    device.key = item.substr(0, eq);
    device.name = eq == std::string::npos ? "GPU " + device.key : item.substr(eq + 1);
    device.kind = "Vulkan";
    device.device_type = protocol::DeviceType::Gpu;
    device.index = out.size();
    out.push_back(std::move(device));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void write_fd(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Peer peer;
  std::size_t i = 0;
  while (i < args.size() && args[i].rfind("--", 0) == 0) ++i;
  auto next = [&]() -> std::string { return i < args.size() ? args[i++] : std::string(); };
  while (i < args.size()) {
    const std::string step = next();
    if (step == "steps-from") {
      std::ifstream file(next());
      std::vector<std::string> more;
      for (std::string line; std::getline(file, line);) more.push_back(line);
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), more.begin(), more.end());
    } else if (step == "record") {
      peer.record_file = next();
      for (const auto& arg : args) peer.note(arg);
      const char* level = std::getenv("NORU_TRANSCRIBE_WORKER_LOG");
      peer.note(std::string("NORU_TRANSCRIBE_WORKER_LOG=") + (level ? level : "<unset>"));
    } else if (step == "hello") {
      peer.answer({protocol::Response::Hello{}});
    } else if (step == "hello-devices") {
      peer.answer({protocol::Response::Hello{devices_from(next())}});
    } else if (step == "reply-ok") {
      peer.answer({protocol::Response::Ok{}});
    } else if (step == "reply-error") {
      peer.answer({protocol::Response::Error{next()}});
    } else if (step == "reply-backend") {
      peer.answer({protocol::Response::BackendError{next()}});
    } else if (step == "read") {
      peer.read_request();
    } else if (step == "garbage") {
      write_fd(1, "this is not a frame\n");
    } else if (step == "stderr") {
      const int n = std::atoi(next().c_str());
      for (int k = 1; k <= n; ++k) write_fd(2, "native line " + std::to_string(k) + "\n");
    } else if (step == "stderr-line") {
      write_fd(2, next() + "\n");
    } else if (step == "close-stdout") {
      ::close(1);
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(next().c_str())));
    } else if (step == "grandchild") {
      const std::string file = next();
      const pid_t pid = ::fork();
      if (pid == 0)
        for (;;) ::pause();
      std::ofstream(file) << pid << "\n";
    } else if (step == "hang") {
      for (;;) ::pause();
    } else if (step == "exit") {
      std::_Exit(std::atoi(next().c_str()));
    } else if (step == "signal") {
      ::signal(std::atoi(args[i].c_str()), SIG_DFL);
      ::raise(std::atoi(next().c_str()));
    } else {
      std::fprintf(stderr, "fake_worker: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  for (;;) peer.read_request();
}
