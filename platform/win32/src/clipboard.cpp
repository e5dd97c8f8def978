// The simulated clipboard: one owner at a time, formats held as global memory blocks that the
// system owns once they are set.

#include "win32/clipboard.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim.h"
#include "win32/messages.h"
#include "win32/testing/clipboard.h"

namespace win32sim {
namespace {

constexpr DWORD kErrorNotLocked = 158;

struct Block {
  std::vector<BYTE> bytes;  // never empty, so that a lock of a 0-byte block gives memory
  SIZE_T size = 0;
  int locks = 0;
  bool is_system_owned = false;
};

struct State {
  std::map<HGLOBAL, std::unique_ptr<Block>> blocks;  // every live block
  std::map<UINT, HGLOBAL> formats;
  std::optional<DWORD> open_by;  // the owning thread
  bool emptied_since_open = false;
  DWORD sequence = 1;
  int failing_opens = 0;
  int opens = 0;
  int closes = 0;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

Block* find(State& s, HGLOBAL h) {
  auto it = s.blocks.find(h);
  return it == s.blocks.end() ? nullptr : it->second.get();
}

HGLOBAL new_block(State& s, SIZE_T size) {
  auto block = std::make_unique<Block>();
  block->bytes.assign(size == 0 ? 1 : size, 0);
  block->size = size;
  HGLOBAL h = block.get();
  s.blocks.emplace(h, std::move(block));
  return h;
}

void drop_formats(State& s) {
  for (const auto& [format, h] : s.formats) s.blocks.erase(h);
  s.formats.clear();
}

bool is_open_by_caller(const State& s) { return s.open_by == GetCurrentThreadId(); }

// Runs `f` on the state unless the calling thread lacks the open clipboard.
template <class T, class F>
T when_open(T failed, F&& f) {
  return with_state([&](State& s) -> T {
    if (!is_open_by_caller(s)) {
      detail::set_last_error(ERROR_CLIPBOARD_NOT_OPEN);
      return failed;
    }
    return f(s);
  });
}

}  // namespace

void set_clipboard_text(std::u16string text) {
  with_state([&](State& s) {
    drop_formats(s);
    const SIZE_T size = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL h = new_block(s, size);
    Block& block = *find(s, h);
    std::memcpy(block.bytes.data(), text.c_str(), size);
    block.is_system_owned = true;
    s.formats[CF_UNICODETEXT] = h;
    ++s.sequence;
  });
}

void clear_clipboard() {
  with_state([](State& s) {
    drop_formats(s);
    ++s.sequence;
  });
}

std::optional<std::u16string> clipboard_text() {
  return with_state([](State& s) -> std::optional<std::u16string> {
    auto it = s.formats.find(CF_UNICODETEXT);
    if (it == s.formats.end()) return std::nullopt;
    const Block& block = *find(s, it->second);
    std::u16string text(block.size / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), block.bytes.data(), text.size() * sizeof(char16_t));
    return text.substr(0, text.find(u'\0'));
  });
}

void fail_next_clipboard_opens(int times) {
  with_state([&](State& s) { s.failing_opens = times; });
}

int clipboard_opens() {
  return with_state([](const State& s) { return s.opens; });
}

int clipboard_closes() {
  return with_state([](const State& s) { return s.closes; });
}

bool is_clipboard_open() {
  return with_state([](const State& s) { return s.open_by.has_value(); });
}

std::size_t global_blocks_owned_by_callers() {
  return with_state([](const State& s) {
    std::size_t n = 0;
    for (const auto& [h, block] : s.blocks) n += block->is_system_owned ? 0 : 1;
    return n;
  });
}

void reset_clipboard() {
  with_state([](State& s) {
    drop_formats(s);
    s.open_by.reset();
    s.emptied_since_open = false;
    s.failing_opens = 0;
    s.opens = 0;
    s.closes = 0;
  });
}

}  // namespace win32sim

extern "C" {

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  using namespace win32sim;
  if ((uFlags & GMEM_MOVEABLE) == 0 || (uFlags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
    detail::set_last_error(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return with_state([&](State& s) { return new_block(s, dwBytes); });
}

PVOID GlobalLock(HGLOBAL hMem) {
  using namespace win32sim;
  return with_state([&](State& s) -> PVOID {
    Block* block = find(s, hMem);
    if (block == nullptr) {
      detail::set_last_error(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    ++block->locks;
    return block->bytes.data();
  });
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  using namespace win32sim;
  return with_state([&](State& s) -> BOOL {
    Block* block = find(s, hMem);
    if (block == nullptr || block->locks == 0) {
      detail::set_last_error(block == nullptr ? ERROR_INVALID_HANDLE : kErrorNotLocked);
      return FALSE;
    }
    if (--block->locks > 0) return TRUE;
    detail::set_last_error(ERROR_SUCCESS);
    return FALSE;
  });
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  using namespace win32sim;
  return with_state([&](State& s) -> HGLOBAL {
    Block* block = find(s, hMem);
    if (block == nullptr || block->is_system_owned) {
      detail::set_last_error(ERROR_INVALID_HANDLE);
      return hMem;
    }
    s.blocks.erase(hMem);
    return nullptr;
  });
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  using namespace win32sim;
  return with_state([&](State& s) -> SIZE_T {
    Block* block = find(s, hMem);
    if (block == nullptr) {
      detail::set_last_error(ERROR_INVALID_HANDLE);
      return 0;
    }
    return block->size;
  });
}

BOOL OpenClipboard(HWND /*hWndNewOwner*/) {
  using namespace win32sim;
  const DWORD caller = GetCurrentThreadId();
  return with_state([&](State& s) -> BOOL {
    if (s.open_by == caller) return TRUE;
    if (s.failing_opens > 0 || s.open_by) {
      if (s.failing_opens > 0) --s.failing_opens;
      detail::set_last_error(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    s.open_by = caller;
    s.emptied_since_open = false;
    ++s.opens;
    return TRUE;
  });
}

BOOL CloseClipboard() {
  using namespace win32sim;
  return when_open(FALSE, [](State& s) {
    s.open_by.reset();
    ++s.closes;
    return TRUE;
  });
}

BOOL EmptyClipboard() {
  using namespace win32sim;
  return when_open(FALSE, [](State& s) {
    drop_formats(s);
    s.emptied_since_open = true;
    ++s.sequence;
    return TRUE;
  });
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  using namespace win32sim;
  return when_open(HANDLE{nullptr}, [&](State& s) -> HANDLE {
    if (!s.emptied_since_open) {
      detail::set_last_error(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    if (hMem == nullptr) {  // rendering on request: not simulated yet
      detail::set_last_error(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    Block* block = find(s, hMem);
    if (block == nullptr || block->is_system_owned) {
      detail::set_last_error(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (auto it = s.formats.find(uFormat); it != s.formats.end()) s.blocks.erase(it->second);
    block->is_system_owned = true;
    s.formats[uFormat] = hMem;
    ++s.sequence;
    return hMem;
  });
}

HANDLE GetClipboardData(UINT uFormat) {
  using namespace win32sim;
  return when_open(HANDLE{nullptr}, [&](State& s) -> HANDLE {
    auto it = s.formats.find(uFormat);
    return it == s.formats.end() ? nullptr : it->second;
  });
}

BOOL IsClipboardFormatAvailable(UINT format) {
  using namespace win32sim;
  return with_state([&](const State& s) { return s.formats.count(format) != 0 ? TRUE : FALSE; });
}

DWORD GetClipboardSequenceNumber() {
  using namespace win32sim;
  return with_state([](const State& s) { return s.sequence; });
}

}  // extern "C"
