#pragma once
// The test host's control endpoint: POST requests with JSON bodies on 127.0.0.1 (a random port),
// each answered only when it carries `Authorization: Bearer <token>` with the endpoint's own
// random token. Serves one request per connection on its own named thread.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/thread/thread.h"

namespace noru::testhost {

// A route's answer, and what to do once it was sent (so `/exit` answers before the app ends).
struct Reply {
  nlohmann::json body;
  std::function<void()> after;
};

// Gets the request's JSON body ({} when empty). InvalidInput → 400, NotFound → 404, other
// errors → 500, each with {"error": message}. Runs on the endpoint's thread.
using Route = std::function<Result<Reply>(const nlohmann::json& body)>;

class ControlEndpoint {
 public:
  static Result<std::unique_ptr<ControlEndpoint>> start(std::map<std::string, Route> routes,
                                                        ThreadFactory& threads);
  ~ControlEndpoint();

  const std::string& url() const;    // "http://127.0.0.1:<port>"
  const std::string& token() const;  // 64 hex digits
  // Joins the thread; requests in flight are dropped. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit ControlEndpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace noru::testhost
