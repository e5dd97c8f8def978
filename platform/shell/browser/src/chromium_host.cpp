// One Chromium process per window, in app mode with its own profile, driven over
// --remote-debugging-pipe: the browser reads NUL-terminated JSON requests on its descriptor 3
// and writes answers and events on its descriptor 4. The page's URL (with the window's token)
// goes over the pipe, never on the command line. Our ends of the pipe live exactly as long as
// the browser, so when we end, however we end, the browser reads end of file and quits.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <system_error>
#include <utility>

#include "core/files/files.h"
#include "core/log/log.h"
#include "core/process/process.h"
#include "shell/browser/window_host.h"
#include "shell/web/server.h"

namespace noru::shell::detail {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kChromiumTarget = "noru::shell::chromium";
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
constexpr auto kQuitTimeout = std::chrono::seconds(3);
constexpr int kBrowserReads = 3;
constexpr int kBrowserWrites = 4;
// Our requests and the browser's answers to them are small; anything near this is garbage.
constexpr std::size_t kMaxMessageBytes = 64u << 20;

long pixels(double value) { return std::lround(value); }

// Where a kept window waits while hidden: where Windows parks minimised windows, beyond any
// display.
constexpr LogicalPosition kOffScreen{-32000, -32000};

std::vector<std::string> browser_args(const ChromiumOptions& options, LogicalSize size,
                                      std::optional<LogicalPosition> position) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      // An about: address would be no application: the window would get a browser's frame.
      "--app=" + options.origin + std::string(web::kBlankPagePath),
      "--user-data-dir=" + options.profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-features=Translate",
      fmt::format("--window-size={},{}", pixels(size.width), pixels(size.height)),
  };
  if (position)
    args.push_back(
        fmt::format("--window-position={},{}", pixels(position->x), pixels(position->y)));
  // A kept browser holds its memory while nothing shows, and each of its processes holds a heap
  // and the pages of the executable it touched: without the GPU (a small page draws as well)
  // and with the compositor and the network in the browser process, one renderer for the one
  // page and no unsandboxed zygote left to start anything, it holds about 100 MB less. Our page
  // is its only one, so nothing needs isolating from it; a crash ends the browser, which the
  // next show starts again.
  if (options.keeps_browser) {
    for (const char* flag :
         {"--disable-gpu", "--in-process-gpu", "--enable-features=NetworkServiceInProcess2",
          "--renderer-process-limit=1", "--no-unsandboxed-zygote"})
      args.push_back(flag);
  }
  if (options.no_sandbox) {
    args.push_back("--no-sandbox");
    // Its warning bar about that flag would cover most of a small window's page.
    args.push_back("--test-type");
  }
  return args;
}

// An answer to one request: its result, or the browser's error text.
struct Answer {
  Json result;
  std::optional<std::string> error;
};

// One run of the browser: the process, the pipe both ways and the thread reading it. Calls
// are safe from any thread; end() from one thread, once.
class BrowserRun {
 public:
  BrowserRun(Process process, PipeWriter to_browser, PipeReader from_browser, UniqueFd wake,
             Clock& clock, ThreadFactory& threads, std::function<void()> on_closed)
      : process_(std::move(process)),
        to_browser_(std::move(to_browser)),
        from_browser_(std::move(from_browser)),
        wake_(std::move(wake)),
        clock_(clock),
        threads_(threads),
        on_closed_(std::move(on_closed)) {}

  BrowserRun(const BrowserRun&) = delete;
  BrowserRun& operator=(const BrowserRun&) = delete;
  ~BrowserRun() { end(); }

  Status start_reader(const std::string& label) {
    auto thread =
        start_thread(threads_, "chromium-" + label, [this](std::stop_token) { read_loop(); });
    if (!thread) return tl::unexpected(thread.error());
    reader_ = std::move(*thread);
    return {};
  }

  int pid() const { return process_.pid(); }

  // Sends one request and waits (bounded) for its answer, or until `stop` is requested.
  Result<Json> call(std::string_view method, Json params, bool in_page_session = false,
                    std::stop_token stop = {}) {
    std::int64_t id = 0;
    Json message;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (is_pipe_ended_) return fail(ErrorKind::Unavailable, "the browser has ended");
      id = next_id_++;
      answers_.emplace(id, std::nullopt);
      message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
      if (in_page_session && page_session_) message["sessionId"] = *page_session_;
    }
    std::string framed = message.dump();
    framed += '\0';
    Status sent;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      sent = to_browser_ ? to_browser_->write_all(framed)
                         : fail(ErrorKind::Unavailable, "the pipe is closed");
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!sent) {
      answers_.erase(id);
      return fail(ErrorKind::Io, "could not send `{}` to the browser: {}", method,
                  sent.error().message);
    }
    const WaitResult waited =
        clock_.wait_until(lock, changed_, clock_.now() + kAnswerTimeout, stop,
                          [&] { return answers_[id].has_value() || is_pipe_ended_; });
    std::optional<Answer> answer = std::move(answers_[id]);
    answers_.erase(id);
    if (!answer) {
      if (waited == WaitResult::Stopped)
        return fail(ErrorKind::Cancelled, "stopped waiting for `{}`", method);
      if (is_pipe_ended_)
        return fail(ErrorKind::Unavailable, "the browser ended before answering `{}`", method);
      return fail(ErrorKind::Unavailable, "the browser did not answer `{}`", method);
    }
    if (answer->error)
      return fail(ErrorKind::Io, "the browser refused `{}`: {}", method, *answer->error);
    return std::move(answer->result);
  }

  // Waits (bounded) until the browser has told us of a page target, or until `stop`.
  Result<std::string> wait_for_page(std::stop_token stop = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    const WaitResult waited =
        clock_.wait_until(lock, changed_, clock_.now() + kAnswerTimeout, stop,
                          [&] { return page_target_.has_value() || is_pipe_ended_; });
    if (waited == WaitResult::Stopped)
      return fail(ErrorKind::Cancelled, "stopped waiting for the page");
    if (!page_target_) return fail(ErrorKind::Unavailable, "the browser showed no page");
    return *page_target_;
  }

  void note_page(const Json& target_infos) {
    if (!target_infos.is_array()) return;
    for (const auto& info : target_infos) note_target(info);
  }

  void set_page_session(std::string session) {
    std::lock_guard<std::mutex> lock(mutex_);
    page_session_ = std::move(session);
  }

  // From here on a close by the user is reported. False when the page is already gone.
  bool mark_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    is_open_ = true;
    return !is_page_gone_ && !is_pipe_ended_;
  }
  // Off screen, the browser ending is no close by the user.
  void mark_hidden() {
    std::lock_guard<std::mutex> lock(mutex_);
    is_open_ = false;
  }

  bool is_live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !is_page_gone_ && !is_pipe_ended_;
  }

  std::optional<std::int64_t> window_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_id_;
  }
  void set_window_id(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_id_ = id;
  }

  // Asks the browser to quit, waits for it (bounded), kills it if it does not, and reaps it.
  // Nothing is reported as a user's close from here on.
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (is_ended_) return;
      is_ended_ = true;
      is_open_ = false;
    }
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      if (to_browser_) {
        // No wait for the answer: the browser may quit before it sends one.
        std::string framed = Json{{"id", 0}, {"method", "Browser.close"}}.dump();
        framed += '\0';
        (void)to_browser_->write_all(framed);
        to_browser_.reset();  // end of file: a browser that missed the request quits too
      }
    }
    auto quit = process_.wait_until(clock_, clock_.now() + kQuitTimeout, {}, threads_);
    if (!quit || !*quit) {
      NORU_WARN(kChromiumTarget, "the browser (pid {}) did not quit within {}s, killing it", pid(),
                kQuitTimeout.count());
      if (auto killed = process_.kill(); !killed)
        NORU_WARN(kChromiumTarget, "could not kill the browser: {}", killed.error().message);
    }
    if (auto reaped = process_.wait(); !reaped)
      NORU_WARN(kChromiumTarget, "could not reap the browser: {}", reaped.error().message);
    else NORU_DEBUG(kChromiumTarget, "the browser (pid {}) ended: {}", pid(), reaped->text());
    // A descendant of the browser may still hold its end of the pipe open.
    std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  void read_loop() {
    std::string pending;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      pollfd fds[2] = {{from_browser_.native_handle(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        NORU_WARN(kChromiumTarget, "could not wait for the browser: {}", os_error_text(errno));
        break;
      }
      if (fds[1].revents != 0) break;
      auto n = from_browser_.read(buffer);
      if (!n) {
        NORU_WARN(kChromiumTarget, "could not read from the browser: {}", n.error().message);
        break;
      }
      if (*n == 0) break;
      pending.append(buffer.data(), *n);
      std::size_t start = 0;
      for (auto end = pending.find('\0'); end != std::string::npos;
           end = pending.find('\0', start)) {
        handle(std::string_view(pending).substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
      if (pending.size() > kMaxMessageBytes) {
        NORU_WARN(kChromiumTarget, "the browser sent a message over {} bytes; closing the pipe",
                  kMaxMessageBytes);
        break;
      }
    }
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      is_pipe_ended_ = true;
      report = take_close_report();
    }
    changed_.notify_all();
    if (report) report_closed();
  }

  void handle(std::string_view text) {
    Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) {
      NORU_WARN(kChromiumTarget, "the browser sent a message that is not a JSON object");
      return;
    }
    if (auto id = message.find("id"); id != message.end()) {
      if (!id->is_number_integer()) return;
      Answer answer;
      if (auto error = message.find("error"); error != message.end()) {
        answer.error = error->is_object() ? error->value("message", error->dump()) : error->dump();
      } else {
        answer.result = message.value("result", Json::object());
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto waiting = answers_.find(id->get<std::int64_t>()); waiting != answers_.end())
        waiting->second = std::move(answer);
      changed_.notify_all();
      return;
    }
    const std::string method = message.value("method", "");
    const Json params = message.value("params", Json::object());
    if (!params.is_object()) return;
    if (method == "Target.targetCreated") {
      note_target(params.value("targetInfo", Json::object()));
    } else if (method == "Target.targetDestroyed") {
      page_gone_if([&] { return page_target_ == params.value("targetId", ""); });
    } else if (method == "Target.detachedFromTarget") {
      page_gone_if([&] {
        return (page_session_ && *page_session_ == params.value("sessionId", "")) ||
               page_target_ == params.value("targetId", "");
      });
    }
  }

  void note_target(const Json& info) {
    if (!info.is_object() || info.value("type", "") != "page") return;
    std::string id = info.value("targetId", "");
    if (id.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (page_target_) return;
      page_target_ = std::move(id);
    }
    changed_.notify_all();
  }

  template <class Matches>
  void page_gone_if(Matches matches) {
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!page_target_ || !matches()) return;
      is_page_gone_ = true;
      report = take_close_report();
    }
    changed_.notify_all();
    if (report) report_closed();
  }

  // Under mutex_: whether this is the one close to report.
  bool take_close_report() {
    if (!is_open_ || is_close_reported_) return false;
    is_close_reported_ = true;
    return true;
  }

  void report_closed() {
    NORU_DEBUG(kChromiumTarget, "the user closed the browser window (pid {})", pid());
    if (on_closed_) on_closed_();
  }

  Process process_;
  std::mutex write_mutex_;  // one message on the pipe at a time
  std::optional<PipeWriter> to_browser_;
  PipeReader from_browser_;
  UniqueFd wake_;
  Clock& clock_;
  ThreadFactory& threads_;
  std::function<void()> on_closed_;

  // A plain mutex rather than a Guarded: callers wait on it for answers through the Clock.
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::int64_t, std::optional<Answer>> answers_;
  std::int64_t next_id_ = 1;
  std::optional<std::string> page_target_;
  std::optional<std::string> page_session_;
  std::optional<std::int64_t> window_id_;
  bool is_open_ = false;
  bool is_page_gone_ = false;
  bool is_pipe_ended_ = false;
  bool is_close_reported_ = false;
  bool is_ended_ = false;

  Thread reader_;  // last: joined before the rest goes
};

class ChromiumHost final : public WindowHost {
 public:
  ChromiumHost(ChromiumOptions options, ThreadFactory& threads)
      : options_(std::move(options)),
        threads_(threads),
        clock_(options_.clock ? *options_.clock : system_clock()),
        size_(options_.window.inner_size.value_or(kDefaultWindowSize)),
        position_(options_.window.position) {}

  ~ChromiumHost() override {
    // A start under way is called off first; it ends the browser it had started.
    starter_ = Thread();
    std::lock_guard<std::mutex> calls(calls_);
    end_run();
  }

  Status show(const std::string& url) override {
    std::lock_guard<std::mutex> calls(calls_);
    // Rather than a second browser: the one starting is about to draw this page.
    wait_for_start();
    if (auto run = current(); run && run->is_live()) {
      if (is_shown()) {
        if (!options_.window.focusable) return {};
        if (auto front = run->call("Page.bringToFront", Json::object(), true); !front)
          return tl::unexpected(front.error());
        return set_window_state(*run, "normal");
      }
      auto back = bring_back(*run);
      if (back) return {};
      NORU_WARN(kChromiumTarget, "the kept browser of window `{}` is gone ({}); starting anew",
                options_.window.label, back.error().message);
    }
    end_run();
    auto run = start(url, position_, size_, /*is_on_screen=*/true);
    if (!run) return tl::unexpected(run.error());
    keep(std::move(*run), /*is_shown=*/true);
    return {};
  }

  Status hide() override {
    std::lock_guard<std::mutex> calls(calls_);
    auto run = current();
    if (!options_.keeps_browser || !run || !run->is_live()) {
      end_run();
      return {};
    }
    if (!is_shown()) return {};
    run->mark_hidden();
    remember_bounds(*run);
    if (auto away = set_window_bounds(
            *run, {{"left", pixels(kOffScreen.x)}, {"top", pixels(kOffScreen.y)}});
        !away) {
      NORU_WARN(kChromiumTarget, "could not move window `{}` off screen, ending its browser: {}",
                options_.window.label, away.error().message);
      end_run();
      return {};
    }
    set_shown(false);
    return {};
  }

  // The start takes about a second: it runs on a thread of its own, so that the program's
  // start (the other windows' browsers) does not wait for it.
  Status prepare(const std::string& url) override {
    std::lock_guard<std::mutex> calls(calls_);
    if (!options_.keeps_browser) return {};
    {
      std::lock_guard<std::mutex> lock(run_mutex_);
      if (is_starting_ || (run_ && run_->is_live())) return {};
    }
    end_run();
    set_starting(true);
    auto starter = start_thread(
        threads_, "chromium-start-" + options_.window.label,
        [this, url, size = size_](std::stop_token stop) { start_off_screen(url, size, stop); });
    if (!starter) {
      set_starting(false);
      return tl::unexpected(starter.error());
    }
    starter_ = std::move(*starter);
    return {};
  }

  // On a window that is not on screen these have nothing to act on; the bounds are kept for
  // the next start.
  Status minimize() override {
    return when_live([&](BrowserRun& run) { return set_window_state(run, "minimized"); });
  }
  Status unminimize() override {
    return when_live([&](BrowserRun& run) { return set_window_state(run, "normal"); });
  }
  Status focus() override {
    if (!options_.window.focusable) return {};
    return when_live([](BrowserRun& run) -> Status {
      auto front = run.call("Page.bringToFront", Json::object(), true);
      if (!front) return tl::unexpected(front.error());
      return {};
    });
  }

  Status set_bounds(std::optional<LogicalPosition> position,
                    std::optional<LogicalSize> size) override {
    std::lock_guard<std::mutex> calls(calls_);
    // Nobody but the program moves a window that is never focused: it is where it was put.
    const bool is_unmoved = !options_.window.focusable && (!position || position == position_) &&
                            (!size || *size == size_);
    if (position) position_ = position;
    if (size) size_ = *size;
    auto run = current();
    if (!run || !run->is_live() || !is_shown() || is_unmoved) return {};
    Json bounds = Json::object();
    if (position) {
      bounds["left"] = pixels(position->x);
      bounds["top"] = pixels(position->y);
    }
    if (size) {
      bounds["width"] = pixels(size->width);
      bounds["height"] = pixels(size->height);
    }
    return set_window_bounds(*run, std::move(bounds));
  }

  bool running() const override {
    std::lock_guard<std::mutex> lock(run_mutex_);
    return run_ && is_shown_ && run_->is_live();
  }

 private:
  template <class F>
  Status when_live(F&& f) {
    std::lock_guard<std::mutex> calls(calls_);
    auto run = current();
    if (!run || !run->is_live() || !is_shown()) return {};
    return f(*run);
  }

  bool is_shown() const {
    std::lock_guard<std::mutex> lock(run_mutex_);
    return is_shown_;
  }

  void set_shown(bool is_shown) {
    std::lock_guard<std::mutex> lock(run_mutex_);
    is_shown_ = is_shown;
  }

  void keep(std::shared_ptr<BrowserRun> run, bool is_shown) {
    std::lock_guard<std::mutex> lock(run_mutex_);
    run_ = std::move(run);
    is_shown_ = is_shown;
  }

  void set_starting(bool is_starting) {
    {
      std::lock_guard<std::mutex> lock(run_mutex_);
      is_starting_ = is_starting;
    }
    started_.notify_all();
  }

  // Bounded: every step of a start is.
  void wait_for_start() {
    std::unique_lock<std::mutex> lock(run_mutex_);
    started_.wait(lock, [&] { return !is_starting_; });
  }

  // On the starter thread, without calls_: the operations meanwhile find no browser and keep
  // their bounds for the show.
  void start_off_screen(const std::string& url, LogicalSize size, std::stop_token stop) {
    auto run = start(url, kOffScreen, size, /*is_on_screen=*/false, stop);
    {
      std::lock_guard<std::mutex> lock(run_mutex_);
      is_starting_ = false;
      // None meanwhile: every show waited for this one. Called off after all, the host's end
      // ends it.
      if (run) run_ = std::move(*run);
    }
    started_.notify_all();
    if (!run && run.error().kind != ErrorKind::Cancelled)
      NORU_WARN(kChromiumTarget, "could not start window `{}` ahead of its first show: {}",
                options_.window.label, run.error().message);
  }

  // Back from off screen where it was last, or where it was last asked to be.
  Status bring_back(BrowserRun& run) {
    const LogicalPosition at = position_.value_or(LogicalPosition{0, 0});
    NORU_TRY(set_window_bounds(run, {{"left", pixels(at.x)},
                                     {"top", pixels(at.y)},
                                     {"width", pixels(size_.width)},
                                     {"height", pixels(size_.height)}}));
    // Only once it answered from on screen: a browser that ended off screen was closed by nobody.
    if (!run.mark_open()) return fail(ErrorKind::Unavailable, "the browser has ended");
    if (options_.window.focusable) {
      if (auto front = run.call("Page.bringToFront", Json::object(), true); !front)
        return tl::unexpected(front.error());
    }
    set_shown(true);
    return {};
  }

  // Where the window is before it goes off screen, wherever it was moved: the next show puts
  // it back there. Unknown (a minimised window, a browser that does not say): as last asked.
  void remember_bounds(BrowserRun& run) {
    auto id = window_id(run);
    if (!id) return;
    auto got = run.call("Browser.getWindowBounds", {{"windowId", *id}});
    if (!got) return;
    const Json bounds = got->value("bounds", Json::object());
    if (bounds.value("windowState", "normal") != "normal") return;
    const auto number = [&](const char* key) { return bounds.value(key, Json()).is_number(); };
    if (!number("left") || !number("top") || !number("width") || !number("height")) return;
    position_ = LogicalPosition{bounds["left"].get<double>(), bounds["top"].get<double>()};
    size_ = LogicalSize{bounds["width"].get<double>(), bounds["height"].get<double>()};
  }

  // A profile holds the page's token and storage: in a per-user folder, only its owner's.
  Status make_profile_dir() {
    if (!options_.is_profile_private) {
      std::error_code ec;
      std::filesystem::create_directories(options_.profile_dir, ec);
      if (ec) return fail(ErrorKind::Io, "{}", ec.message());
      return {};
    }
    for (const auto& dir : {options_.profile_dir.parent_path(), options_.profile_dir}) {
      PrivateDir made = make_private_dir(dir);
      NORU_TRY(made.made);
      if (!made.mode) NORU_WARN(kChromiumTarget, "{}", made.mode.error().message);
    }
    return {};
  }

  std::shared_ptr<BrowserRun> current() const {
    std::lock_guard<std::mutex> lock(run_mutex_);
    return run_;
  }

  void end_run() {
    std::shared_ptr<BrowserRun> run;
    {
      std::lock_guard<std::mutex> lock(run_mutex_);
      run = std::exchange(run_, nullptr);
      is_shown_ = false;
    }
    if (run) run->end();
  }

  // On screen, a close of the window from the page's load on is the user's.
  Result<std::shared_ptr<BrowserRun>> start(const std::string& url,
                                            std::optional<LogicalPosition> position,
                                            LogicalSize size, bool is_on_screen,
                                            std::stop_token stop = {}) {
    const std::string& label = options_.window.label;
    if (options_.no_sandbox)
      NORU_INFO(kChromiumTarget, "running as root: the browser runs without its sandbox");
    if (auto made = make_profile_dir(); !made)
      return fail(ErrorKind::Io, "could not create the browser profile folder {}: {}",
                  options_.profile_dir.string(), made.error().message);

    SpawnOptions spawn;
    spawn.program = options_.browser.string();
    spawn.args = browser_args(options_, size, position);
    spawn.in = Stdio::Null;
    spawn.out = Stdio::Null;
    spawn.err = Stdio::Null;
    spawn.extra_pipes = {{kBrowserReads, ExtraPipe::Direction::ToChild},
                         {kBrowserWrites, ExtraPipe::Direction::FromChild}};
    auto process = Process::spawn(spawn);
    if (!process)
      return tl::unexpected(process.error().wrapped(
          fmt::format("could not start the browser {}", options_.browser.string())));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.is_open()) return fail(ErrorKind::Io, "{}", os_error_text(errno));
    auto to = process->take_pipe_to(kBrowserReads);
    auto from = process->take_pipe_from(kBrowserWrites);
    auto run = std::make_shared<BrowserRun>(std::move(*process), std::move(*to), std::move(*from),
                                            std::move(wake), clock_, threads_, options_.on_closed);
    NORU_DEBUG(kChromiumTarget, "started the browser for window `{}` (pid {})", label, run->pid());
    if (auto reader = run->start_reader(label); !reader) return tl::unexpected(reader.error());
    if (auto opened = open_page(*run, url, is_on_screen, stop); !opened) {
      run->end();
      return tl::unexpected(opened.error());
    }
    return run;
  }

  Status open_page(BrowserRun& run, const std::string& url, bool is_on_screen,
                   std::stop_token stop) {
    auto discovered = run.call("Target.setDiscoverTargets", {{"discover", true}}, false, stop);
    if (!discovered) return tl::unexpected(discovered.error());
    if (!run.is_live()) return fail(ErrorKind::Unavailable, "the browser has ended");
    auto targets = run.call("Target.getTargets", Json::object(), false, stop);
    if (!targets) return tl::unexpected(targets.error());
    run.note_page(targets->value("targetInfos", Json::array()));
    auto page = run.wait_for_page(stop);
    if (!page) return tl::unexpected(page.error());
    auto attached =
        run.call("Target.attachToTarget", {{"targetId", *page}, {"flatten", true}}, false, stop);
    if (!attached) return tl::unexpected(attached.error());
    auto session = attached->find("sessionId");
    if (session == attached->end() || !session->is_string())
      return fail(ErrorKind::Protocol, "the browser gave no session for its page");
    run.set_page_session(session->get<std::string>());
    auto navigated = run.call("Page.navigate", {{"url", url}}, true, stop);
    if (!navigated) return tl::unexpected(navigated.error());
    if (auto error = navigated->find("errorText"); error != navigated->end() && error->is_string())
      return fail(ErrorKind::Io, "the browser could not load the page: {}",
                  error->get<std::string>());
    if (is_on_screen ? !run.mark_open() : !run.is_live())
      return fail(ErrorKind::Unavailable, "the browser window closed as it opened");
    return {};
  }

  Result<std::int64_t> window_id(BrowserRun& run) {
    if (auto known = run.window_id()) return *known;
    auto page_id = run.wait_for_page();
    if (!page_id) return tl::unexpected(page_id.error());
    auto window = run.call("Browser.getWindowForTarget", {{"targetId", *page_id}});
    if (!window) return tl::unexpected(window.error());
    auto id = window->find("windowId");
    if (id == window->end() || !id->is_number_integer())
      return fail(ErrorKind::Protocol, "the browser gave no window for its page");
    run.set_window_id(id->get<std::int64_t>());
    return id->get<std::int64_t>();
  }

  Status set_window_state(BrowserRun& run, std::string_view state) {
    return set_window_bounds(run, {{"windowState", state}});
  }

  Status set_window_bounds(BrowserRun& run, Json bounds) {
    auto id = window_id(run);
    if (!id) return tl::unexpected(id.error());
    auto set = run.call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", bounds}});
    if (!set) return tl::unexpected(set.error());
    return {};
  }

  ChromiumOptions options_;
  ThreadFactory& threads_;
  Clock& clock_;
  LogicalSize size_;                         // under calls_
  std::optional<LogicalPosition> position_;  // under calls_
  std::mutex calls_;              // one operation at a time, so a show and a hide cannot interleave
  mutable std::mutex run_mutex_;  // held only to read or swap run_, is_shown_ and is_starting_
  std::condition_variable started_;
  std::shared_ptr<BrowserRun> run_;
  bool is_shown_ = false;     // false while a kept browser waits off screen
  bool is_starting_ = false;  // a kept browser starts off screen on starter_
  Thread starter_;            // last: stopped and joined first
};

bool is_set(const Environment& env, std::string_view name) {
  const auto value = env.get(name);
  return value && !value->empty();
}

std::optional<std::filesystem::path> browser_on_path(const Environment& env) {
  for (std::string_view name : {"chromium", "chromium-browser"}) {
    if (auto found = find_on_path(env, name)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_browser(std::string_view path_var, bool has_display) {
  if (!has_display) return std::nullopt;
  return browser_on_path(MapEnvironment({{"PATH", std::string(path_var)}}));
}

std::optional<std::filesystem::path> find_browser(const Environment& env) {
  if (!is_set(env, "DISPLAY") && !is_set(env, "WAYLAND_DISPLAY")) return std::nullopt;
  return browser_on_path(env);
}

Result<std::unique_ptr<WindowHost>> make_chromium_host(ChromiumOptions options,
                                                       ThreadFactory& threads) {
  if (options.browser.empty()) return fail(ErrorKind::InvalidInput, "no browser to start");
  if (options.profile_dir.empty())
    return fail(ErrorKind::InvalidInput, "no profile folder for the browser");
  if (options.origin.empty())
    return fail(ErrorKind::InvalidInput, "no page server origin for the browser");
  return std::unique_ptr<WindowHost>(std::make_unique<ChromiumHost>(std::move(options), threads));
}

}  // namespace noru::shell::detail
