#pragma once
// The page server: one loopback HTTP server (127.0.0.1, a random port) that serves the
// windows' pages from the asset resolver, the bridge module, the page scripts, local files of
// the recordings folder and dropped-file uploads, and carries every window's WebSocket of
// command calls and events. Each window has a random 256-bit token per run; nothing but the
// window's own page, holding its token and coming from our origin, can call.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/assets.h"
#include "shell/emitter.h"
#include "shell/ipc.h"

namespace noru::shell::web {

// An empty page of our origin that needs no token and so can call nothing: a window's browser
// starts on it (an application window of our origin), then is sent to its token page.
inline constexpr std::string_view kBlankPagePath = "/__noru/blank";

// A call from a page whose token and origin were checked. `name` is as sent: a program
// command, or "<namespace>:<operation>" for a shell operation.
struct PageCall {
  std::string window;
  std::string name;
  CallBody body;
  ReplyChannel reply;  // answers the page; safe from any thread
};

// An event a page emits: to every window and the core's listeners, or to one label.
struct PageEmit {
  std::string window;
  std::optional<std::string> target;
  std::string event;
  std::string payload;  // JSON text
};

struct ServerOptions {
  AssetResolver assets;
  std::string content_security_policy;
  // Local-file URLs serve files inside this folder only (after `..` and links are resolved).
  std::optional<std::filesystem::path> recordings_dir;
  // Dropped files are written to `<drops_dir>/<random>/<original name>`; removed at stop.
  std::optional<std::filesystem::path> drops_dir;
  // Classic scripts put first in every page's head, in order.
  std::vector<std::string> page_scripts;
  // Constants the bridge module bakes in.
  std::string platform = "linux";
  std::string arch = "x86_64";
  // Development builds also accept calls from this origin.
  std::optional<std::string> dev_origin;
  // Called on a server thread for each checked call; must not block.
  std::function<void(PageCall)> on_call;
  std::function<Status(PageEmit)> on_emit;
  // A window's page reports focus gained or lost.
  std::function<void(const std::string& window, bool focused)> on_focus;
  // Whether `window` may run the event operation `operation` ("event:listen" ...); a refusal's
  // message is the page's error. Unset: every event operation is refused.
  std::function<Status(const std::string& window, std::string_view operation)> authorize;
  // The largest incoming WebSocket message; a larger one gets an error answer.
  std::size_t read_message_max = 16 * 1024 * 1024;
  // What the pause after a failed accept and the intervals of the refusal log run on; null:
  // the system clock.
  Clock* clock = nullptr;
  // Called on a server thread after each attempt to accept a connection, with whether it gave
  // one; lets tests count the attempts.
  std::function<void(bool accepted)> on_accept;
};

class Server : public WindowDelivery {
 public:
  static Result<std::shared_ptr<Server>> start(ServerOptions options, ThreadFactory& threads);
  ~Server() override;

  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"

  // Gives `label` its token (once per run; again returns the same) and returns the URL that
  // loads `path` of the web UI with it:
  // "http://127.0.0.1:<port>/<path>?token=<64 hex digits>&window=<label>". The label only tells
  // the page its name; the token alone decides which window a request comes from. The asset
  // resolver gets request paths with their leading '/'.
  std::string page_url(const std::string& label, std::string_view path);
  // Revokes the window's token and closes its connections (a window that was closed for good).
  void forget_window(const std::string& label);
  // Whether a page of `label` holds an open WebSocket now.
  bool has_connection(const std::string& label) const;

  // WindowDelivery: to the window's open connections (its listeners of the event), or all.
  Status deliver(const std::optional<std::string>& label, const Event& event) override;

  // Closes every connection, joins the server threads, removes the dropped files.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace noru::shell::web
