#pragma once
// Which requests the page server answers, and how: a pure decision over what a request says
// (Host, token, Origin, Sec-Fetch-*, method, path), so each combination is testable without
// a socket.

#include <optional>
#include <string_view>

#include "shell/web/server.h"

namespace noru::shell::web::detail {

inline constexpr std::string_view kReserved = "/__noru/";
inline constexpr std::string_view kPageScriptPrefix = "/__noru/page-script/";
inline constexpr std::string_view kDropPrefix = "/__noru/drop/";

// Who the server is: its Host value, its origin, and the development origin it also admits
// for WebSockets.
struct OwnAddress {
  std::string_view host;
  std::string_view origin;
  std::optional<std::string_view> dev_origin;
};

struct RequestFacts {
  enum class Method { Get, Put, Other };
  enum class Token { None, Known, Unknown };  // the token query parameter, against the windows

  std::string_view host;
  std::string_view path;
  Method method = Method::Get;
  Token token = Token::None;
  std::string_view origin;      // empty when absent
  std::string_view fetch_site;  // Sec-Fetch-Site
  std::string_view fetch_dest;  // Sec-Fetch-Dest
  bool is_websocket_upgrade = false;
  bool has_body = false;  // more than the header was sent
};

// What the server does with a request: a refusal carries its HTTP status and the reason it logs.
struct Verdict {
  enum class Action {
    Refuse,
    WebSocket,
    Drop,
    Bridge,
    PageScript,
    LocalFile,
    Blank,
    NotFound,  // a reserved path nothing serves
    Asset,
  };
  Action action = Action::Refuse;
  unsigned status = 0;  // Refuse only
  std::string_view reason;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict decide(const RequestFacts& request, const OwnAddress& own);

}  // namespace noru::shell::web::detail
