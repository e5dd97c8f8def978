/*
 * Adapts the web server to the shell's page server interface: start_page_server starts a
 * web::Server and wraps it in an adapter whose methods forward to it unchanged. The adapter's only
 * state is the shared pointer, so rules about threads and call order are the server's.
 */
#include "shell/web/page_server.h"

namespace noru::shell::detail {

namespace {

class WebPageServer final : public PageServer {
 public:
  explicit WebPageServer(std::shared_ptr<web::Server> server) : server_(std::move(server)) {}

  std::string page_url(const std::string& label, std::string_view path) override {
    return server_->page_url(label, path);
  }
  void forget_window(const std::string& label) override { server_->forget_window(label); }
  bool has_connection(const std::string& label) const override {
    return server_->has_connection(label);
  }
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
  // A failed start hands its error on unchanged, so the adapter below is built only around a
  // started server.
  if (!server) return tl::unexpected(std::move(server.error()));
  return std::make_shared<WebPageServer>(std::move(*server));
}

}  // namespace noru::shell::detail
