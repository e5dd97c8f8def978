/*
 * Carries calls from pages to the code that answers them, and builds the options that tie the page
 * server to the application. A name with a colon passes the authority check and the argument
 * parsing, then goes to the built-in window operations or to the first plugin that has it; a name
 * without one goes to the invoke handler. Plugins and the handler get a wrapped reply, so dropping
 * it still answers the page. The server's callbacks hold the application weakly and lock it per
 * call.
 */
#include "shell/browser/routing.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "core/error/panic.h"
#include "core/log/log.h"

namespace noru::shell::detail {
namespace {

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// A reply that answers `text` when its holder drops it unanswered: a handler that does not
// know the name releases the call, now or from a task.
ReplyChannel answering_when_dropped(ReplyChannel reply, std::string text) {
  struct Watch {
    Watch(ReplyChannel r, std::string t) : reply(std::move(r)), text(std::move(t)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
      // Runs when the last holder lets go. An empty `reply` means the closure below has already
      // passed an answer on.
      if (reply && !reply->is_answered()) reply->err(std::move(text));
    }
    std::optional<ReplyChannel> reply;
    std::string text;
  };
  // The closure and its copies share one Watch, so the fallback is sent when the last copy goes,
  // not the first.
  auto watch = std::make_shared<Watch>(std::move(reply), std::move(text));
  return ReplyChannel([watch](CallAnswer answer) {
    // A moved-from optional still holds a value, so it is also reset; otherwise the destructor
    // would look at a channel that has been given away.
    ReplyChannel reply = std::move(*watch->reply);
    watch->reply.reset();
    reply.answer(std::move(answer));
  });
}

// The failing side of an answer is a JSON value, here the message as a JSON string; the successful
// side is JSON text.
CallAnswer error_answer(const Error& error) {
  return tl::unexpected(nlohmann::json(error.message));
}

CallAnswer status_answer(const Status& status) {
  if (!status) return error_answer(status.error());
  return std::string("null");
}

CallAnswer flag_answer(const Result<bool>& flag) {
  if (!flag) return error_answer(flag.error());
  return std::string(*flag ? "true" : "false");
}

// The arguments of a shell operation: a JSON object; none at all counts as an empty one.
Result<nlohmann::json> operation_args(std::string_view name, CallBody& body) {
  auto* json = std::get_if<nlohmann::json>(&body);
  if (!json) return fail(ErrorKind::InvalidInput, "invalid args for command `{}`: not JSON", name);
  if (json->is_null()) return nlohmann::json::object();
  if (!json->is_object())
    return fail(ErrorKind::InvalidInput, "invalid args for command `{}`: not an object", name);
  // Moves the value out of the caller's body, which must not be read again after success.
  return std::move(*json);
}

// Integers pass too: `{"x": 5}` gives 5.0. A key whose value is `null` is present, so it fails as
// not a number rather than as missing.
Result<double> number_arg(std::string_view name, const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end())
    return fail(ErrorKind::InvalidInput, "command {} missing required key {}", name, key);
  if (!found->is_number())
    return fail(ErrorKind::InvalidInput, "invalid args `{}` for command `{}`: not a number", key,
                name);
  return found->get<double>();
}

// The window namespace: operations on the calling window.
std::optional<CallAnswer> window_operation(const WebviewWindow& window, std::string_view name,
                                           std::string_view op, const nlohmann::json& args) {
  // An empty result means that `op` is unknown here; an operation that ran and failed returns an
  // error answer instead.
  if (op == "is_visible") return flag_answer(window.is_visible());
  if (op == "is_focused") return flag_answer(window.is_focused());
  if (op == "is_minimized") return flag_answer(window.is_minimized());
  if (op == "theme") {
    auto theme = window.theme();
    if (!theme) return error_answer(theme.error());
    // The answer is JSON text, so the quotes belong to it.
    return std::string(*theme == Theme::Dark ? "\"dark\"" : "\"light\"");
  }
  // Dumped as JSON so that quotes in the title are escaped: `a"b` becomes `"a\"b"`.
  if (op == "title") return nlohmann::json(window.options().title).dump();
  if (op == "inner_size") {
    auto size = window.inner_size();
    if (!size) return error_answer(size.error());
    return nlohmann::json{{"width", size->width}, {"height", size->height}}.dump();
  }
  if (op == "show") return status_answer(window.show());
  if (op == "hide") return status_answer(window.hide());
  if (op == "close") return status_answer(window.close());
  if (op == "set_focus") return status_answer(window.set_focus());
  if (op == "set_position") {
    // Both numbers are read before the window is touched, so a missing `y` does not leave it half
    // moved.
    auto x = number_arg(name, args, "x");
    if (!x) return error_answer(x.error());
    auto y = number_arg(name, args, "y");
    if (!y) return error_answer(y.error());
    return status_answer(window.set_position({*x, *y}));
  }
  return std::nullopt;
}

// The page server has checked the window's token and our origin.
Result<const PluginScope*> authorize(const BrowserContext& app, const std::string& window,
                                     std::string_view name) {
  // A refusal is logged here, so the callers need only pass the error on.
  auto scope = app.authority->check(name, window, window, /*local_origin=*/true);
  if (!scope) NORU_WARN(kTarget, "refused {} from window `{}`", name, window);
  return scope;
}

void route_operation(const std::shared_ptr<BrowserContext>& app, const std::string& window,
                     const std::string& name, CallBody body, ReplyChannel reply) {
  // Asked before the arguments are parsed or the window is looked up, so a refused call gets the
  // refusal and no hint about either.
  auto scope = authorize(*app, window, name);
  if (!scope) {
    reply.err(scope.error().message);
    return;
  }
  auto args = operation_args(name, body);
  if (!args) {
    reply.err(args.error().message);
    return;
  }
  // Splits at the first colon: `window:show` gives `window` and `show`, `a:b:c` gives `a` and
  // `b:c`. route_call has already found a colon, so the second substr stays in range; `window:`
  // gives an empty operation.
  const std::string_view ns = std::string_view(name).substr(0, name.find(':'));
  const std::string_view op = std::string_view(name).substr(ns.size() + 1);

  if (ns == "window") {
    auto core = app->windows.find(window);
    if (!core) {
      reply.err("window not found");
      return;
    }
    auto answer = window_operation(WindowCore::handle(core), name, op, *args);
    if (!answer) answer = tl::unexpected(nlohmann::json(not_found(name)));
    reply.answer(std::move(*answer));
    return;
  }
  for (const Plugin& plugin : app->plugins) {
    // Goes on rather than giving up, since plugins may share a namespace; the first one with the
    // operation takes the call.
    if (plugin.ns != ns) continue;
    auto found = plugin.operations.find(op);
    if (found == plugin.operations.end()) continue;
    // Takes the arguments and the reply, so nothing after this may use them; the loop ends in this
    // pass.
    PluginCall call{
        std::string(op),
        std::move(*args),
        app->handle(),
        window,
        *scope,
        &app->scope_folders,
        answering_when_dropped(std::move(reply), fmt::format("Command {} gave no answer", name))};
    if (auto what = catch_panic([&] { found->second(std::move(call)); }))
      NORU_ERROR(kTarget, "operation {} panicked: {}", name, *what);
    return;
  }
  reply.err(not_found(name));
}

}  // namespace

// The colon alone decides the way: `window:show` is an operation, `save` a command for the
// handler.
void route_call(const std::shared_ptr<BrowserContext>& app, const std::string& window,
                const std::string& name, CallBody body, ReplyChannel reply) {
  if (name.find(':') != std::string::npos) {
    route_operation(app, window, name, std::move(body), std::move(reply));
    return;
  }
  if (!app->invoke_handler) {
    reply.err(not_found(name));
    return;
  }
  // A handler may drop a name it does not know, so the fallback says "not found". For a plugin
  // operation the name is known by then, and its fallback says that no answer came.
  CommandCall call{name, std::move(body), answering_when_dropped(std::move(reply), not_found(name)),
                   app->handle(), window};
  // The handler's return value is ignored, because the answer travels through the reply.
  if (auto what = catch_panic([&] { (void)app->invoke_handler(std::move(call)); }))
    NORU_ERROR(kTarget, "command {} panicked: {}", name, *what);
}

web::ServerOptions page_server_options(const std::shared_ptr<BrowserContext>& app,
                                       AssetResolver assets, std::string content_security_policy) {
  web::ServerOptions options;
  options.assets = std::move(assets);
  options.content_security_policy = std::move(content_security_policy);
  options.recordings_dir = app->paths.recordings_dir;
  options.drops_dir = drops_dir(app->paths);
  for (const Plugin& plugin : app->plugins) {
    // Scripts keep the order of the plugins. They are copied now, so the plugins must be in place
    // before this call.
    if (!plugin.page_script.empty()) options.page_scripts.push_back(plugin.page_script);
  }
  // Weak: the server belongs to the core, and the core stops it before it goes.
  std::weak_ptr<BrowserContext> weak = app;
  options.on_call = [weak](web::PageCall call) {
    if (auto core = weak.lock())
      route_call(core, call.window, call.name, std::move(call.body), std::move(call.reply));
  };
  options.on_emit = [weak](web::PageEmit emit) -> Status {
    auto core = weak.lock();
    if (!core) return fail(ErrorKind::Unavailable, "the application has ended");
    if (emit.target)
      return core->events().emit_to(*emit.target, emit.event, std::move(emit.payload));
    return core->events().emit(emit.event, std::move(emit.payload));
  };
  options.on_focus = [weak](const std::string& window, bool focused) {
    if (auto core = weak.lock()) report_focus(*core, window, focused);
  };
  // The same check as for an operation call, with the scope thrown away: the server learns just
  // whether the window may go on.
  options.authorize = [weak](const std::string& window, std::string_view operation) -> Status {
    auto core = weak.lock();
    if (!core) return fail(ErrorKind::Unavailable, "the application has ended");
    if (auto scope = authorize(*core, window, operation); !scope)
      return tl::unexpected(std::move(scope.error()));
    return {};
  };
  return options;
}

}  // namespace noru::shell::detail
