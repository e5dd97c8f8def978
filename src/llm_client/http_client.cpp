/*
 * Prepares and sends requests to the text providers and words their failures.
 * `build_provider_client` picks the client and the headers, `start_http_request` and its chained
 * setters collect the request, and `send` performs it, following redirects itself so that
 * credentials stay with the origin first asked. Errors in the URL are kept until `send`, and a
 * body that breaks off is kept in the response until it is read. The text helpers at the end
 * redact URLs before they reach a message.
 */
#include "llm_client/http_client.h"

#include <fmt/format.h>

#include "core/format/format.h"
#include "core/log/log.h"
#include "core/utf/ascii.h"
#include "core/utf/utf.h"

namespace noru {

namespace {

// Hop 0 is the first request, so up to ten redirects are followed, eleven requests in all; a
// redirect in answer to the eleventh is an error.
constexpr int kMaxRedirects = 10;
// Limits how many causes a message lists; those after the sixteenth are left out.
constexpr std::size_t kMaxCauses = 16;

// A control character other than horizontal tab, or DEL.
bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    // Without the cast, bytes from 0x80 up could be negative where `char` is signed and would
    // count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

http::Failure failure(http::FailureFlags flags, std::string reason,
                      std::optional<std::string> url) {
  // Copied before `reason` is moved into the error, because the same text also becomes the only
  // entry in the list of causes.
  std::string cause = reason;
  return http::Failure{http::FailureKind::Transport,
                       Error{ErrorKind::InvalidInput, std::move(reason)},
                       flags,
                       {std::move(cause)},
                       std::move(url)};
}

// Other 3xx statuses, such as 304, are handed to the caller as the final answer.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_http(const http::ParsedUrl& url) { return url.scheme == "http" || url.scheme == "https"; }

// These are the headers in which `build_provider_client` puts the key. A new header that carries a
// secret must be added here too, or `send` would take it along to another origin.
bool is_credential(const http::Header& h) {
  return utf::equals_ascii_ignoring_case(h.name, "authorization") ||
         utf::equals_ascii_ignoring_case(h.name, "x-api-key");
}

}  // namespace

http::Client& provider_http_client() {
  // NOTE: never destroyed, like http::shared_client: a request abandoned on a detached thread
  // may still run at exit. A function-local static: concurrent first uses make exactly one.
  static http::Client* const client = new http::Client(system_clock(), kProviderClientOptions);
  return *client;
}

tl::expected<ProviderClient, std::string> build_provider_client(const PostProcessProvider& provider,
                                                                std::string_view api_key,
                                                                const ProviderCall& call) {
  ProviderClient out;
  // The pointer is borrowed: a client given in `call` has to outlive the request made with it.
  out.client = call.client != nullptr ? call.client : &provider_http_client();
  out.headers = {{"content-type", "application/json"},
                 {"referer", std::string(kSourcePage)},
                 {"user-agent", fmt::format("Noru/1.0 (+{})", kSourcePage)},
                 {"x-title", "Noru"}};
  // Without a key no credential header is sent, not even an empty one; in the Anthropic format the
  // version header is then absent as well.
  if (api_key.empty()) return out;
  constexpr std::string_view kInvalidValue = "failed to parse header value";
  if (provider.api_format == PostProcessApiFormat::Anthropic) {
    if (!is_valid_header_value(api_key))
      return tl::unexpected(fmt::format("Invalid API key header value: {}", kInvalidValue));
    out.headers.push_back({"x-api-key", std::string(api_key)});
    out.headers.push_back({"anthropic-version", "2023-06-01"});
    return out;
  }
  std::string bearer = fmt::format("Bearer {}", api_key);
  // A line break in a key would end the header early. The message names the problem but never
  // repeats the key.
  if (!is_valid_header_value(bearer))
    return tl::unexpected(fmt::format("Invalid authorization header value: {}", kInvalidValue));
  out.headers.push_back({"authorization", std::move(bearer)});
  return out;
}

// ---- Requests ----

http::HttpResult<std::string> ProviderResponse::text() const {
  // A body that broke off gives its failure, not the bytes received so far. `text` replaces
  // invalid UTF-8, while `bytes` returns the body as it came.
  if (body_failure_) return tl::unexpected(*body_failure_);
  return utf::decode_lossy(body_);
}

http::HttpResult<std::string> ProviderResponse::bytes() const {
  if (body_failure_) return tl::unexpected(*body_failure_);
  return body_;
}

// An unusable URL does not fail here, so the setters can be chained without a check in between;
// `send` returns the stored failure. Only the address of `client` is kept, so it must live until
// the request is done.
ProviderRequest start_http_request(http::Client& client, http::Method method, std::string url) {
  ProviderRequest request;
  request.client_ = &client;
  request.method_ = method;
  auto parsed = http::parse_url(url);
  if (!parsed) {
    request.unusable_ = failure({.builder = true}, parsed.error().message, std::nullopt);
  } else if (!is_http(*parsed)) {
    request.unusable_ = failure({.builder = true}, "URL scheme is not allowed", std::nullopt);
  } else if (parsed->host.empty()) {
    request.unusable_ = failure({.builder = true}, "URL has no host", std::nullopt);
  }
  request.url_ = std::move(url);
  return request;
}

ProviderRequest& ProviderRequest::headers(const HeaderSet& headers) {
  headers_.insert(headers_.end(), headers.begin(), headers.end());
  return *this;
}

ProviderRequest& ProviderRequest::json(std::string body) {
  // Looks at the headers set so far, so `headers` belongs before `json`. In the other order, a
  // content type from the caller would be added as a second one.
  bool has_type = false;
  for (const http::Header& h : headers_)
    has_type = has_type || utf::equals_ascii_ignoring_case(h.name, "content-type");
  if (!has_type) headers_.push_back({"content-type", "application/json"});
  body_ = std::move(body);
  return *this;
}

// The limit covers the whole of `send`, redirects included, not each request by itself.
ProviderRequest& ProviderRequest::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

http::HttpResult<ProviderResponse> ProviderRequest::send(std::stop_token stop) const {
  // Has to come first: the `value()` below relies on the URL having parsed.
  if (unusable_) return tl::unexpected(*unusable_);
  Clock& clock = client_->clock();
  const Clock::time_point started = clock.now();
  const std::string asked_origin = http::parse_url(url_).value().origin;
  // libcurl would forward custom headers to any host, so redirects are followed here.
  HeaderSet headers = headers_;
  // Redirects change these copies and not the members, so the same request can be sent again from
  // its original state.
  http::Method method = method_;
  std::string body = body_;
  std::string url = url_;
  for (int hop = 0;; ++hop) {
    http::Limits limits{.connect = kProviderConnectLimit, .first_byte = {}, .body_gap = {}};
    if (timeout_) {
      // Rounded up so that a last fraction of a millisecond still counts: with a limit of 1000 ms
      // and 999.6 ms used, 1 ms is left instead of 0, which would be reported as a timeout too
      // early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*timeout_ - (clock.now() - started));
      if (left <= std::chrono::milliseconds::zero()) {
        const std::string text =
            fmt::format("the request took longer than {}", format::duration_short(*timeout_));
        return tl::unexpected(failure({.request = true, .timeout = true}, text, url));
      }
      limits.whole = left;
    }
    http::Request request{.url = url,
                          .headers = headers,
                          .redirects = http::Redirects::HandBack,
                          .limits = limits,
                          .method = method,
                          .body = body};
    // Made anew for each hop, so the body of a redirect never ends up in front of the final
    // answer.
    ProviderResponse response;
    std::optional<http::ResponseHead> seen;
    const http::Handlers handlers{.on_head =
                                      [&](const http::ResponseHead& head) {
                                        // The head is kept because `fetch` returns only an error
                                        // if the body fails later, and the status would be lost
                                        // with it.
                                        seen = head;
                                        return Status{};
                                      },
                                  .on_body = [&](std::string_view bytes) -> Status {
                                    // Subtracting from the limit avoids the overflow that adding
                                    // the sizes could bring. The difference cannot wrap, since the
                                    // stored body never grows past the limit.
                                    if (bytes.size() > kMaxAnswerBytes - response.body_.size())
                                      return fail(ErrorKind::InvalidInput,
                                                  "the answer is longer than 16 MiB");
                                    response.body_.append(bytes);
                                    return {};
                                  }};
    auto head = http::fetch(*client_, request, handlers, stop);
    // A failure in the body of a final answer still yields a response, so the caller learns the
    // status and meets the failure on reading the body. Any other failure, or one in a redirect's
    // body, ends the request.
    if (!head && !(head.error().flags.body && seen && !seen->is_redirect()))
      return tl::unexpected(std::move(head.error()));
    const http::ResponseHead& answered = head ? *head : *seen;
    if (!head) response.body_failure_ = std::move(head.error());

    // A redirect status without a target cannot be followed and is returned as the answer.
    if (is_followed_redirect(answered.status) && answered.redirect_url) {
      if (hop == kMaxRedirects)
        return tl::unexpected(failure({.redirect = true}, "too many redirects", answered.url));
      auto next = http::parse_url(*answered.redirect_url);
      if (!next || !is_http(*next) || next->host.empty())
        return tl::unexpected(
            failure({.redirect = true}, "the redirect leads to no http address", answered.url));
      // Compared with the origin first asked, not the previous hop. Once erased, the credentials
      // stay away: going from A to B and back to A, the third request has no key.
      if (next->origin != asked_origin) std::erase_if(headers, is_credential);
      // A 303 turns any method into a GET, a 301 or 302 only a POST. After 307 and 308 the method
      // and the body are sent again unchanged.
      if (answered.status == 303 ||
          (method == http::Method::Post && (answered.status == 301 || answered.status == 302))) {
        method = http::Method::Get;
        body.clear();
      }
      url = next->text;
      continue;
    }
    response.status = answered.status;
    response.version = answered.version;
    response.url = answered.url;
    return response;
  }
}

// ---- Texts ----

std::string format_http_error(std::string_view context, const http::Failure& f) {
  const std::string url_part = f.url ? fmt::format(", url: {}", url_for_log(*f.url)) : "";
  std::string cause_part;
  // The cause of a decode failure may quote the provider's reply, so it is left out; without a URL
  // the general description of the flags takes its place.
  if (!f.flags.decode && !f.causes.empty()) {
    std::string chain;
    for (std::size_t i = 0; i < f.causes.size() && i < kMaxCauses; ++i)
      chain += (i == 0 ? "" : " -> ") + f.causes[i];
    cause_part = fmt::format(": caused by: {}", chain);
  } else if (!f.url) {
    cause_part = fmt::format(": {}", http::failure_description(f.flags));
  }
  std::string text =
      fmt::format("{} (kind: {}{}){}", context, http::flag_names(f.flags), url_part, cause_part);
  // Formatting also logs, so call this once for each failure; a second call would write the error
  // to the log again.
  NORU_ERROR(kLlmClientTarget, "{}", text);
  return text;
}

http::Failure decode_failure(std::string reason) {
  return failure({.decode = true}, std::move(reason), std::nullopt);
}

// A URL that does not parse cannot be redacted, so a fixed text stands in for it and the raw
// string stays out of the log.
std::string url_for_log(std::string_view url) {
  auto parsed = http::parse_url(url);
  return parsed ? redact_url(*parsed) : "<invalid URL>";
}

std::string redact_url(const http::ParsedUrl& url) { return url.redacted; }

// Removes every slash at the end, so "v1//" gives "v1". The result is a view into `base_url` and
// must not outlive it.
std::string_view trim_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return base_url;
}

}  // namespace noru
