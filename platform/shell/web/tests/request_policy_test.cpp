/*
 * Checks the rules that decide() applies to a request's headers, path, method and token. The table
 * test starts most rows from a request one of our pages could make, changes the few facts under
 * test and compares the whole verdict. Neighbouring rows often differ in one fact, which shows
 * what tips the decision. A second test repeats the WebSocket origin check with no development
 * origin configured.
 */
#include "request_policy.h"

#include <gtest/gtest.h>

#include <string_view>

namespace noru::shell::web::detail {
namespace {

using Action = Verdict::Action;
using Method = RequestFacts::Method;
using Token = RequestFacts::Token;

// The port is part of both the Host and the Origin. kOrigin is kHost with the scheme in front,
// while kDev differs in host name and port.
constexpr std::string_view kHost = "127.0.0.1:4000";
constexpr std::string_view kOrigin = "http://127.0.0.1:4000";
constexpr std::string_view kDev = "http://localhost:1420";

// A same-origin fetch from one of our pages, holding its window's token.
RequestFacts from_our_page(std::string_view path) {
  // Method, Origin, body and upgrade keep their defaults, so rows that depend on them set them.
  // "an upload by GET" relies on the default method not being PUT.
  RequestFacts facts;
  facts.host = kHost;
  facts.path = path;
  facts.token = Token::Known;
  facts.fetch_site = "same-origin";
  return facts;
}

// The reason is compared along with the status, so rewording one in decide() means changing it
// here too.
Verdict refused(unsigned status, std::string_view reason) {
  return Verdict{Action::Refuse, status, reason};
}

TEST(RequestPolicy, DecidesEachCombinationOfHeaders) {
  const OwnAddress own{kHost, kOrigin, kDev};
  // Lambdas called on the spot let each row alter its own copy of the facts. `name` is only the
  // label shown when a row fails.
  const struct {
    std::string_view name;
    RequestFacts facts;
    Verdict want;
  } cases[] = {
      {"an asset from our page", from_our_page("/index.js"), {Action::Asset}},
      {"another Host",
       [] {
         auto f = from_our_page("/");
         // The port still matches and the token is known, so the host name alone causes the
         // refusal.
         f.host = "evil.example:4000";
         return f;
       }(),
       refused(403, "wrong Host")},
      {"no Host",
       [] {
         auto f = from_our_page("/");
         f.host = "";
         return f;
       }(),
       refused(403, "wrong Host")},
      {"an unknown token before anything else",
       [] {
         auto f = from_our_page("/__noru/ws");
         // This request also lacks the upgrade, which alone would give a 400 as in a later row.
         // Expecting 403 fixes the order: the token is judged first.
         f.token = Token::Unknown;
         return f;
       }(),
       refused(403, "an unknown token")},
      {"the page itself, opened by the browser",
       [] {
         auto f = from_our_page("/");
         // Browsers send `none` for a navigation the user started, such as a typed address. It
         // passes here only together with the `document` destination; a later row drops the
         // destination and is refused.
         f.fetch_site = "none";
         f.fetch_dest = "document";
         return f;
       }(),
       {Action::Asset}},
      {"a page without a token",
       [] {
         auto f = from_our_page("/");
         // Same navigation as the row above, so only the missing token turns the page into a 403.
         f.token = Token::None;
         f.fetch_site = "none";
         f.fetch_dest = "document";
         return f;
       }(),
       refused(403, "a page without a token")},
      {"a fetch without Sec-Fetch-Site",
       [] {
         auto f = from_our_page("/index.js");
         // Empty stands for an absent header. There is no Origin either, so nothing shows where
         // the request came from; a later row adds our Origin and gets the asset.
         f.fetch_site = "";
         return f;
       }(),
       refused(403, "a request from outside our pages")},
      {"a cross-site fetch",
       [] {
         auto f = from_our_page("/index.js");
         f.fetch_site = "cross-site";
         return f;
       }(),
       refused(403, "a request from outside our pages")},
      {"site none but not a navigation",
       [] {
         auto f = from_our_page("/index.js");
         f.fetch_site = "none";
         return f;
       }(),
       refused(403, "a request from outside our pages")},
      {"our Origin stands in for Sec-Fetch-Site",
       [] {
         auto f = from_our_page("/index.js");
         f.fetch_site = "";
         f.origin = kOrigin;
         return f;
       }(),
       {Action::Asset}},
      {"another Origin, even same-site",
       [] {
         auto f = from_our_page("/index.js");
         // fetch_site still says `same-origin`, so a foreign Origin is refused even when the other
         // header would pass. It differs from ours in the port only.
         f.origin = "http://127.0.0.1:5000";
         return f;
       }(),
       refused(403, "a request from another origin")},
      {"the development origin is for WebSockets only",
       [] {
         auto f = from_our_page("/index.js");
         // The same origin is accepted further down on the WebSocket path.
         f.origin = kDev;
         return f;
       }(),
       refused(403, "a request from another origin")},
      {"a WebSocket from our page",
       [] {
         auto f = from_our_page("/__noru/ws");
         f.origin = kOrigin;
         f.is_websocket_upgrade = true;
         return f;
       }(),
       {Action::WebSocket}},
      {"a WebSocket from the development origin",
       [] {
         auto f = from_our_page("/__noru/ws");
         f.origin = kDev;
         f.is_websocket_upgrade = true;
         return f;
       }(),
       {Action::WebSocket}},
      {"a WebSocket path without the upgrade",
       [] {
         auto f = from_our_page("/__noru/ws");
         // Token and Origin are right, so what remains is a malformed request: 400, not 403.
         f.origin = kOrigin;
         return f;
       }(),
       refused(400, "not a WebSocket upgrade")},
      {"a WebSocket without a token",
       [] {
         auto f = from_our_page("/__noru/ws");
         f.token = Token::None;
         f.origin = kOrigin;
         f.is_websocket_upgrade = true;
         return f;
       }(),
       refused(403, "a WebSocket without a token")},
      {"a WebSocket without an Origin",
       [] {
         auto f = from_our_page("/__noru/ws");
         // `same-origin` is enough for an asset without an Origin, but a WebSocket must name its
         // origin.
         f.is_websocket_upgrade = true;
         return f;
       }(),
       refused(403, "a WebSocket from another origin")},
      {"an upload",
       [] {
         auto f = from_our_page("/__noru/drop/a.wav");
         f.method = Method::Put;
         return f;
       }(),
       {Action::Drop}},
      {"an upload by GET", from_our_page("/__noru/drop/a.wav"), refused(405, "not a PUT")},
      {"an upload without a token",
       [] {
         auto f = from_our_page("/__noru/drop/a.wav");
         f.method = Method::Put;
         f.token = Token::None;
         return f;
       }(),
       refused(403, "an upload without a token")},
      {"a PUT elsewhere",
       [] {
         auto f = from_our_page("/index.js");
         // PUT is accepted under the drop path only; on an asset path the same method gives 405.
         f.method = Method::Put;
         return f;
       }(),
       refused(405, "not a GET")},
      {"a GET with a body",
       [] {
         auto f = from_our_page("/index.js");
         f.has_body = true;
         return f;
       }(),
       refused(400, "a GET with a body")},
      {"the bridge, without a token",
       [] {
         auto f = from_our_page("/__noru/bridge.js");
         // The bridge script is served without a token, but the request still counts as
         // same-origin through fetch_site.
         f.token = Token::None;
         return f;
       }(),
       {Action::Bridge}},
      {"a page script", from_our_page("/__noru/page-script/0"), {Action::PageScript}},
      {"a local file", from_our_page("/__noru/file"), {Action::LocalFile}},
      {"a local file without a token",
       [] {
         auto f = from_our_page("/__noru/file");
         f.token = Token::None;
         return f;
       }(),
       refused(403, "a local file without a token")},
      {"another reserved path", from_our_page("/__noru/other"), {Action::NotFound}},
      {"the blank page, opened by the browser without a token",
       [] {
         auto f = from_our_page("/__noru/blank");
         // Unlike `/`, which needs a token for the same kind of navigation, the blank page opens
         // without one.
         f.token = Token::None;
         f.fetch_site = "none";
         f.fetch_dest = "document";
         return f;
       }(),
       {Action::Blank}},
      {"the blank page from another site",
       [] {
         auto f = from_our_page("/__noru/blank");
         f.token = Token::None;
         // Needing no token does not open the page to other sites: the origin check still applies.
         f.fetch_site = "cross-site";
         f.fetch_dest = "document";
         return f;
       }(),
       refused(403, "a request from outside our pages")},
      {"the blank page by PUT",
       [] {
         auto f = from_our_page("/__noru/blank");
         f.token = Token::None;
         f.method = Method::Put;
         return f;
       }(),
       refused(405, "not a GET")},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row, each under its name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(c.facts, own), c.want);
  }
}

TEST(RequestPolicy, WithoutADevelopmentOriginOnlyOursOpensAWebSocket) {
  // With no development origin, kDev must be treated like any foreign origin, although the table
  // above accepts it.
  const OwnAddress own{kHost, kOrigin, std::nullopt};
  RequestFacts facts = from_our_page("/__noru/ws");
  facts.is_websocket_upgrade = true;
  facts.origin = kDev;
  EXPECT_EQ(decide(facts, own), refused(403, "a WebSocket from another origin"));
  // Only the origin changes between the two checks, which shows that the first refusal came from
  // it and not from the other facts.
  facts.origin = kOrigin;
  EXPECT_EQ(decide(facts, own).action, Action::WebSocket);
}

}  // namespace
}  // namespace noru::shell::web::detail
