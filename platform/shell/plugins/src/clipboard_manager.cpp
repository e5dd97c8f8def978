// The clipboard's text through the Windows clipboard: CF_UNICODETEXT in movable global memory,
// UTF-16 on the clipboard and UTF-8 on our side.

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "call.h"
#include "core/json/json.h"
#include "core/utf/utf.h"
#include "shell/plugins/plugins_win32.h"
#include "win32/clipboard.h"

namespace noru::shell {
namespace {

using plugins::answer;

// Another application keeps the clipboard open for a moment while it reads or writes; wait
// that out, then give up rather than stall the caller.
constexpr int kOpenAttempts = 10;
constexpr auto kOpenPause = std::chrono::milliseconds(10);

// Holds the clipboard open; closed when destroyed.
class OpenClipboardScope {
 public:
  static Result<OpenClipboardScope> open(Clock& clock) {
    for (int attempt = 1;; ++attempt) {
      if (OpenClipboard(nullptr)) return OpenClipboardScope();
      if (attempt == kOpenAttempts)
        return fail(ErrorKind::Unavailable,
                    "the clipboard is in use by another application (error {})", GetLastError());
      clock.sleep_for(kOpenPause, {});
    }
  }
  OpenClipboardScope(OpenClipboardScope&& other) noexcept
      : is_open_(std::exchange(other.is_open_, false)) {}
  OpenClipboardScope& operator=(OpenClipboardScope&&) = delete;
  ~OpenClipboardScope() {
    if (is_open_) CloseClipboard();
  }

 private:
  OpenClipboardScope() = default;
  bool is_open_ = true;
};

// A global memory block that is ours until the clipboard takes it.
struct GlobalFreeDeleter {
  void operator()(void* h) const { GlobalFree(h); }
};
using GlobalBlock = std::unique_ptr<void, GlobalFreeDeleter>;

Error win32_failure(std::string_view what) {
  return Error{ErrorKind::Io, fmt::format("cannot {}: error {}", what, GetLastError())};
}

// A string argument, with the texts the other operations use.
Result<std::string> string_arg(const PluginCall& call, std::string_view key) {
  const std::string command = fmt::format("clipboard:{}", call.operation);
  auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (!call.args.is_object() || it == call.args.end())
    return fail(ErrorKind::InvalidInput,
                "invalid args `{}` for command `{}`: command {} missing required key {}", key,
                command, command, key);
  auto text = json::read_from_document(*it, [](json::Source& in) { return json::read_string(in); });
  if (!text)
    return fail(ErrorKind::InvalidInput, "invalid args `{}` for command `{}`: {}", key, command,
                text.error().message);
  return text;
}

// Runs `work` on the blocking pool and answers the call with what it returns.
template <class Work>
Operation off_thread(Work work) {
  return [work](PluginCall call) {
    auto shared = std::make_shared<PluginCall>(std::move(call));
    (void)shared->app.runtime().spawn_blocking([shared, work]() -> Status {
      answer(shared->reply, work(*shared));
      return {};
    });
  };
}

}  // namespace

Result<std::string> read_clipboard_text(Clock& clock) {
  auto open = OpenClipboardScope::open(clock);
  if (!open) return tl::unexpected(std::move(open.error()));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::string();
  const auto* units = static_cast<const char16_t*>(GlobalLock(data));
  if (units == nullptr) return tl::unexpected(win32_failure("read the clipboard"));
  // The text ends at its null, or at the block's end when another application left none.
  const std::size_t room = GlobalSize(data) / sizeof(char16_t);
  std::size_t length = 0;
  while (length < room && units[length] != u'\0') ++length;
  std::string text = utf::from_utf16(std::u16string_view(units, length));
  GlobalUnlock(data);
  return text;
}

Status write_clipboard_text(std::string_view text, Clock& clock) {
  const std::u16string units = utf::to_utf16(text);
  const std::size_t bytes = (units.size() + 1) * sizeof(char16_t);
  GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!block) return tl::unexpected(win32_failure("allocate the clipboard text"));
  void* memory = GlobalLock(block.get());
  if (memory == nullptr) return tl::unexpected(win32_failure("fill the clipboard text"));
  std::memcpy(memory, units.c_str(), bytes);
  GlobalUnlock(block.get());

  auto open = OpenClipboardScope::open(clock);
  if (!open) return tl::unexpected(std::move(open.error()));
  if (!EmptyClipboard()) return tl::unexpected(win32_failure("empty the clipboard"));
  if (SetClipboardData(CF_UNICODETEXT, block.get()) == nullptr)
    return tl::unexpected(win32_failure("set the clipboard text"));
  (void)block.release();  // the system's now
  return {};
}

Plugin clipboard_manager_plugin() {
  Plugin plugin{.identifier = "clipboard-manager", .ns = "clipboard"};
  plugin.operations["read_text"] = off_thread([](const PluginCall& call) -> Result<nlohmann::json> {
    auto text = read_clipboard_text(call.app.clock());
    if (!text) return tl::unexpected(std::move(text.error()));
    return nlohmann::json(std::move(*text));
  });
  plugin.operations["write_text"] =
      off_thread([](const PluginCall& call) -> Result<nlohmann::json> {
        auto text = string_arg(call, "text");
        if (!text) return tl::unexpected(std::move(text.error()));
        if (auto written = write_clipboard_text(*text, call.app.clock()); !written)
          return tl::unexpected(std::move(written.error()));
        return nullptr;
      });
  return plugin;
}

}  // namespace noru::shell
