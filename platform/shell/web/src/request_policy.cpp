/*
 * Decides what the page server does with a request by testing its facts in a fixed order; the
 * first match gives the verdict. Host and token come first, then the WebSocket path with its own
 * origin rule, then the checks the other paths share, and only then method and path.
 */
#include "request_policy.h"

namespace noru::shell::web::detail {
namespace {

using Action = Verdict::Action;
using Method = RequestFacts::Method;
using Token = RequestFacts::Token;

constexpr unsigned kBadRequest = 400;
constexpr unsigned kForbidden = 403;
constexpr unsigned kMethodNotAllowed = 405;

Verdict refuse(unsigned status, std::string_view reason) {
  return Verdict{Action::Refuse, status, reason};
}

}  // namespace

Verdict decide(const RequestFacts& request, const OwnAddress& own) {
  if (request.host != own.host) return refuse(kForbidden, "wrong Host");
  if (request.token == Token::Unknown) return refuse(kForbidden, "an unknown token");
  const bool has_window = request.token == Token::Known;
  const std::string_view origin = request.origin;

  if (request.path == "/__noru/ws") {
    if (!request.is_websocket_upgrade) return refuse(kBadRequest, "not a WebSocket upgrade");
    if (!has_window) return refuse(kForbidden, "a WebSocket without a token");
    // The development origin counts here only: on a plain request it is refused further down.
    if (origin != own.origin && !(own.dev_origin && origin == *own.dev_origin))
      return refuse(kForbidden, "a WebSocket from another origin");
    return {Action::WebSocket};
  }

  const std::string_view site = request.fetch_site;
  const bool is_navigation = request.fetch_dest == "document";
  const bool is_blank = request.path == kBlankPagePath;
  if (is_navigation && !has_window && !is_blank)
    return refuse(kForbidden, "a page without a token");
  if (!origin.empty() && origin != own.origin)
    return refuse(kForbidden, "a request from another origin");
  // Without our own Origin, Sec-Fetch-Site has to vouch for the request. A script loaded by our
  // page passes with "same-origin"; a window's first load passes with "none", being a document
  // with a known token or the blank page. A request without any of these headers is refused.
  if (origin != own.origin && site != "same-origin" &&
      !(is_navigation && (has_window || is_blank) && site == "none"))
    return refuse(kForbidden, "a request from outside our pages");

  if (request.path.starts_with(kDropPrefix)) {
    if (request.method != Method::Put) return refuse(kMethodNotAllowed, "not a PUT");
    if (!has_window) return refuse(kForbidden, "an upload without a token");
    return {Action::Drop};
  }
  if (request.method != Method::Get) return refuse(kMethodNotAllowed, "not a GET");
  if (request.has_body) return refuse(kBadRequest, "a GET with a body");

  if (is_blank) return {Action::Blank};
  if (request.path == "/__noru/bridge.js") return {Action::Bridge};
  if (request.path.starts_with(kPageScriptPrefix)) return {Action::PageScript};
  if (request.path == "/__noru/file") {
    if (!has_window) return refuse(kForbidden, "a local file without a token");
    return {Action::LocalFile};
  }
  // Has to follow the reserved paths that are served; it keeps the other ones from reaching the
  // asset source.
  if (request.path.starts_with(kReserved)) return {Action::NotFound};
  return {Action::Asset};
}

}  // namespace noru::shell::web::detail
