/*
 * Adapts web::Server to the interface the window layer calls, and builds the function that gives a
 * window its browser host. The adapter forwards calls unchanged and shares ownership of the
 * server. The host function answers with a host, an error or a successful null, and null leaves
 * the window headless.
 */
#include "page_server.h"

#include "app_core.h"
#include "core/log/log.h"

namespace noru::shell::detail {

namespace {

class WebPageServer final : public PageServer {
 public:
  explicit WebPageServer(std::shared_ptr<web::Server> server) : server_(std::move(server)) {}

  std::string page_url(const std::string& label, std::string_view path) override {
    return server_->page_url(label, path);
  }
  void forget_window(const std::string& label) override { server_->forget_window(label); }
  std::string origin() const override { return server_->origin(); }
  void stop() override { server_->stop(); }
  Status deliver(const std::optional<std::string>& label, const Event& event) override {
    return server_->deliver(label, event);
  }

 private:
  std::shared_ptr<web::Server> server_;
};

}  // namespace

Result<std::shared_ptr<PageServer>> start_page_server(web::ServerOptions options,
                                                      ThreadFactory& threads) {
  auto server = web::Server::start(std::move(options), threads);
  if (!server) return tl::unexpected(std::move(server.error()));
  return std::make_shared<WebPageServer>(std::move(*server));
}

WindowHostFactory browser_host_factory(const ShellPaths& paths, ThreadFactory& threads) {
  // The returned function holds a copy of the folder but only a reference to `threads`, so the
  // thread factory must outlive it.
  return [webview_dir = paths.webview_data_dir, &threads](
             const WindowOptions& window,
             std::function<void()> on_closed) -> Result<std::unique_ptr<WindowHost>> {
    auto browser = find_browser();
    if (!browser) return nullptr;
    // The window's own folder wins over the shared one. With parent `/data` and label `main` the
    // profile is `/data/main`, so windows with different labels under one parent get separate
    // profiles.
    std::filesystem::path parent = window.data_directory;
    if (parent.empty() && webview_dir) parent = *webview_dir;
    if (parent.empty()) {
      NORU_WARN(kTarget, "no web view folder for window `{}`: it stays headless", window.label);
      return nullptr;
    }
    ChromiumOptions options;
    options.browser = std::move(*browser);
    options.profile_dir = parent / window.label;
    options.window = window;
    options.on_closed = std::move(on_closed);
    return make_chromium_host(std::move(options), threads);
  };
}

}  // namespace noru::shell::detail
