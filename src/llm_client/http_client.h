#pragma once
// What every request to a language-model provider shares: the one HTTP client of the process,
// the header set that names the program and carries the API key, the request builder, the
// one-line text of an HTTP failure and the form in which addresses reach the log. Log target
// noru_app_lib::llm_client. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/http/http.h"
#include "settings/settings.h"

namespace noru {

inline constexpr const char* kLlmClientTarget = "noru_app_lib::llm_client";

// The product's public source page, named by `referer` and `user-agent`.
inline constexpr std::string_view kSourcePage = "https://source.noru.invalid/noru";
// An answer longer than this is refused while it is read.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The settings of HTTP_CLIENT.
inline constexpr std::chrono::seconds kProviderConnectLimit{10};
inline constexpr http::ClientOptions kProviderClientOptions{
    .idle_close = std::chrono::seconds(30), .tcp_keepalive = std::chrono::seconds(15)};

// HTTP_CLIENT: made on first use (on the system clock) and kept until the process ends.
http::Client& provider_http_client();

// What a provider call runs on. Tests hand their own client (on a fake clock).
struct ProviderCall {
  http::Client* client = nullptr;  // none: HTTP_CLIENT
  std::stop_token stop;            // abandons the request in flight
};

using HeaderSet = std::vector<http::Header>;

struct ProviderClient {
  http::Client* client = nullptr;
  HeaderSet headers;
};

// The client (the call's, or HTTP_CLIENT) and the header set for `provider` and `api_key`:
// content-type, referer, user-agent, x-title, then authorization (format openai) or x-api-key
// and anthropic-version (format anthropic) when the key is not empty. A key that is no valid
// header value gives "Invalid API key header value: ..." / "Invalid authorization header
// value: ...".
tl::expected<ProviderClient, std::string> build_provider_client(const PostProcessProvider& provider,
                                                                std::string_view api_key,
                                                                const ProviderCall& call = {});

// An answer whose body has been read whole (at most kMaxAnswerBytes). A failure while reading
// it is kept and given by `text` and `bytes`.
class ProviderResponse {
 public:
  int status = 0;
  std::string version;  // "HTTP/1.1"
  std::string url;      // the address that answered, after the redirects

  bool is_success() const { return status >= 200 && status <= 299; }
  // "200 OK": the code and its standard phrase.
  std::string status_text() const { return http::status_text(status); }
  // Invalid UTF-8 comes back with U+FFFD.
  http::HttpResult<std::string> text() const;
  http::HttpResult<std::string> bytes() const;

 private:
  friend class ProviderRequest;
  std::string body_;
  std::optional<http::Failure> body_failure_;
};

// A request being built. An unusable address is carried and reported when it is sent.
class ProviderRequest {
 public:
  ProviderRequest& headers(const HeaderSet& headers);
  // The body, with content-type application/json unless the request has one already.
  ProviderRequest& json(std::string body);
  // A limit for the whole request, redirects and the body included.
  ProviderRequest& timeout(std::chrono::milliseconds limit);

  // Sends it and reads the answer, following up to 10 redirects itself: authorization and
  // x-api-key never go to another origin (scheme, host or port) than the one asked.
  http::HttpResult<ProviderResponse> send(std::stop_token stop = {}) const;

 private:
  friend ProviderRequest start_http_request(http::Client& client, http::Method method,
                                            std::string url);
  http::Client* client_ = nullptr;
  http::Method method_ = http::Method::Get;
  std::string url_;
  std::optional<http::Failure> unusable_;
  HeaderSet headers_;
  std::string body_;
  std::optional<std::chrono::milliseconds> timeout_;
};

// A request for `method` and `url` on `client`; an address that does not parse as http or
// https with a host fails when sent, with the flag builder.
ProviderRequest start_http_request(http::Client& client, http::Method method, std::string url);

// "{context} (kind: {flags}{, url: {redacted}}){: caused by: a -> b | : description}", logged
// at error level and returned.
std::string format_http_error(std::string_view context, const http::Failure& failure);

// A failure to decode a body, for format_http_error: no address, and its reason stays out of
// the text.
http::Failure decode_failure(std::string reason);

// The address as the log shows it: without user name, password, query and fragment;
// "<invalid URL>" for a text that is none.
std::string url_for_log(std::string_view url);
std::string redact_url(const http::ParsedUrl& url);

// `base_url` without its trailing "/" characters.
std::string_view trim_trailing_slashes(std::string_view base_url);

}  // namespace noru
