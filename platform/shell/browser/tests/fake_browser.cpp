// A stand-in for the browser in the window host's tests. It speaks the debugging pipe: reads
// NUL-terminated JSON requests on descriptor 3 and answers on descriptor 4, with one page
// target in one window, whose bounds start as --window-position and --window-size say and follow
// Browser.setWindowBounds. Every request is appended, as received, to the file named by
// NORU_FAKE_BROWSER_LOG, after a first line {"pid":..., "argv":[...]}.
//
// NORU_FAKE_BROWSER_MODE=silent: reads but never answers.
// NORU_FAKE_BROWSER_HOLD=<FIFO>: holds its answer to Page.navigate, its start's last, until a
// byte comes through the FIFO (a test opening it for writing meets the browser holding); it quits
// if its pipe ends meanwhile.
// SIGUSR1: the user closes the window; the page target goes away and the browser quits.
// End of file on descriptor 3, or Browser.close: it quits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr int kRequests = 3;
constexpr int kAnswers = 4;
constexpr std::string_view kPage = "page-1";
constexpr std::string_view kSession = "session-1";

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void record(std::string_view line) {
  const char* path = std::getenv("NORU_FAKE_BROWSER_LOG");
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fclose(file);
}

void send(std::string_view message) {
  std::string framed(message);
  framed += '\0';
  if (!write_all(kAnswers, framed)) std::exit(0);  // nobody listens any more
}

// The value of the first `"key":` in `message`: the text of a string, or a number's digits.
std::string field(std::string_view message, std::string_view key) {
  std::string pattern = std::string("\"").append(key).append("\":");
  auto at = message.find(pattern);
  if (at == std::string_view::npos) return {};
  std::string_view rest = message.substr(at + pattern.size());
  if (!rest.empty() && rest.front() == '"') {
    auto end = rest.find('"', 1);
    return std::string(rest.substr(1, end == std::string_view::npos ? 0 : end - 1));
  }
  auto end = rest.find_first_not_of("-0123456789");
  return std::string(rest.substr(0, end));
}

struct Bounds {
  long left = 0;
  long top = 0;
  long width = 800;
  long height = 600;
};

// "--name=A,B" sets a and b.
void read_pair(std::string_view arg, std::string_view name, long& a, long& b) {
  if (!arg.starts_with(name)) return;
  std::sscanf(std::string(arg.substr(name.size())).c_str(), "%ld,%ld", &a, &b);
}

void set_bounds(std::string_view request, Bounds& bounds) {
  for (auto [key, value] : {std::pair<const char*, long*>{"left", &bounds.left},
                            {"top", &bounds.top},
                            {"width", &bounds.width},
                            {"height", &bounds.height}}) {
    if (std::string given = field(request, key); !given.empty()) *value = std::stol(given);
  }
}

std::string bounds_json(const Bounds& bounds) {
  return "{\"left\":" + std::to_string(bounds.left) + ",\"top\":" + std::to_string(bounds.top) +
         ",\"width\":" + std::to_string(bounds.width) +
         ",\"height\":" + std::to_string(bounds.height) + ",\"windowState\":\"normal\"}";
}

std::string page_info() {
  return "{\"targetId\":" + quoted(kPage) +
         ",\"type\":\"page\",\"title\":\"\",\"url\":\"about:blank\",\"attached\":false}";
}

void user_closes_window() {
  send("{\"method\":\"Target.detachedFromTarget\",\"params\":{\"sessionId\":" + quoted(kSession) +
       ",\"targetId\":" + quoted(kPage) + "}}");
  send("{\"method\":\"Target.targetDestroyed\",\"params\":{\"targetId\":" + quoted(kPage) + "}}");
  std::exit(0);
}

// Until the test lets go: a byte through the FIFO named by NORU_FAKE_BROWSER_HOLD.
void hold() {
  const char* path = std::getenv("NORU_FAKE_BROWSER_HOLD");
  if (path == nullptr) return;
  int fifo = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo < 0) std::exit(1);
  for (;;) {
    // A FIFO that never had a writer reports nothing: it is readable once the test wrote.
    pollfd fds[2] = {{fifo, POLLIN, 0}, {kRequests, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::exit(1);
    }
    if (fds[1].revents != 0) std::exit(0);  // given up on: a close request or end of file
    char byte;
    if ((fds[0].revents & POLLIN) != 0 && ::read(fifo, &byte, 1) == 1) break;
  }
  ::close(fifo);
}

void answer(std::string_view request, Bounds& bounds) {
  const std::string id = field(request, "id");
  const std::string method = field(request, "method");
  const std::string session = field(request, "sessionId");
  std::string result = "{}";
  if (method == "Target.setDiscoverTargets") {
    send("{\"method\":\"Target.targetCreated\",\"params\":{\"targetInfo\":" + page_info() + "}}");
  } else if (method == "Target.getTargets") {
    result = "{\"targetInfos\":[" + page_info() + "]}";
  } else if (method == "Target.attachToTarget") {
    result = "{\"sessionId\":" + quoted(kSession) + "}";
  } else if (method == "Page.navigate") {
    hold();
    result = "{\"frameId\":\"frame-1\",\"loaderId\":\"loader-1\"}";
  } else if (method == "Browser.getWindowForTarget") {
    result = "{\"windowId\":7,\"bounds\":" + bounds_json(bounds) + "}";
  } else if (method == "Browser.getWindowBounds") {
    result = "{\"bounds\":" + bounds_json(bounds) + "}";
  } else if (method == "Browser.setWindowBounds") {
    set_bounds(request, bounds);
  }
  std::string reply = "{\"id\":" + id + ",\"result\":" + result;
  if (!session.empty()) reply += ",\"sessionId\":" + quoted(session);
  send(reply + "}");
  if (method == "Browser.close") std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t user_close;
  sigemptyset(&user_close);
  sigaddset(&user_close, SIGUSR1);
  sigprocmask(SIG_BLOCK, &user_close, nullptr);
  int signals = signalfd(-1, &user_close, SFD_CLOEXEC);

  Bounds bounds;
  std::string first = "{\"pid\":" + std::to_string(::getpid()) + ",\"argv\":[";
  for (int i = 0; i < argc; ++i) {
    first.append(i ? "," : "").append(quoted(argv[i]));
    read_pair(argv[i], "--window-position=", bounds.left, bounds.top);
    read_pair(argv[i], "--window-size=", bounds.width, bounds.height);
  }
  record(first + "]}");

  const char* mode = std::getenv("NORU_FAKE_BROWSER_MODE");
  const bool is_silent = mode != nullptr && std::string_view(mode) == "silent";
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{kRequests, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[1].revents != 0) user_closes_window();
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(kRequests, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // our parent closed its end, or ended
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
      std::string request = pending.substr(0, end);
      pending.erase(0, end + 1);
      record(request);
      if (!is_silent) answer(request, bounds);
    }
  }
}
