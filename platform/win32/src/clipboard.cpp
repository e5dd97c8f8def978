// The simulated clipboard: one opener at a time, an owner window, formats held as global
// memory blocks (or bitmaps) that the system owns once they are set, and formats that wait for
// their owner to render them.

#include "win32/clipboard.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/utf/ascii.h"
#include "core/utf/utf.h"
#include "sim.h"
#include "win32/messages.h"
#include "win32/testing/clipboard.h"

namespace win32sim {
namespace {

// Keeps one clipboard for the whole simulated process in State, which both the test controls and
// the Windows calls reach through with_state, one locked step at a time. A block or bitmap starts
// out as its creator's and becomes the system's when it is set; from then on only the clipboard
// frees it, when its format is replaced or dropped. A writer opens, empties and then sets, in that
// order, since EmptyClipboard is what makes the opening window the owner and allows data in. A
// format set without data stays Delayed until a reader asks for it, and then the owner window is
// sent a message to supply it. Messages to the owner go out between two locked steps, so the state
// is looked up afresh afterwards.
constexpr DWORD kErrorNotLocked = 158;

// One global memory object. Its handle is the address of this struct, not of the bytes, so a
// caller has to go through GlobalLock to reach the memory. The bytes are never resized after
// creation, which keeps a locked pointer valid until the block is erased.
struct Block {
  std::vector<BYTE> bytes;  // never empty, so that a lock of a 0-byte block gives memory
  // The size asked for, which GlobalSize and clipboard_data report; for a 0-byte block it is 0
  // while `bytes` holds one.
  SIZE_T size = 0;
  int locks = 0;
  // Set once the clipboard has taken the block. GlobalFree then refuses it, and a second
  // SetClipboardData with the same handle fails, so no two slots share a block.
  bool is_system_owned = false;
};

struct Bitmap {
  ClipboardBitmap image;
  bool is_system_owned = false;
};

// Says which map of State a slot's handle belongs to, so free_slot_data must handle each kind that
// holds data.
enum class SlotKind { Memory, Bitmap, Object, Delayed };

// One format on the clipboard. There is at most one slot per format, because store replaces an
// existing one.
struct Slot {
  UINT format = 0;
  SlotKind kind = SlotKind::Memory;
  HANDLE handle = nullptr;  // none while Delayed
};

// A planned failure: `skip` calls pass first, then one fails with `error`. With skip 2 the third
// call fails.
struct Fault {
  DWORD error = 0;
  unsigned skip = 0;
};

// Invariant: the handle of each slot that is not Delayed is a live key in the map of its kind.
// Code that drops a slot must free its data, and code that frees system-owned data must drop or
// replace the slot.
struct State {
  std::map<HGLOBAL, std::unique_ptr<Block>> blocks;   // every live block
  std::map<HANDLE, std::unique_ptr<Bitmap>> bitmaps;  // every live bitmap
  std::map<HANDLE, std::unique_ptr<BYTE>> objects;    // handles of no global memory
  std::vector<Slot> formats;                          // in the order they were set
  std::map<std::string, UINT> registered;             // by lower-case UTF-8 name
  std::optional<DWORD> open_by;                       // the opening thread
  // The window passed to OpenClipboard; it becomes the owner only when EmptyClipboard succeeds.
  HWND open_window = nullptr;
  HWND owner = nullptr;
  // SetClipboardData needs this for anything but rendering: without it a writer could add to
  // formats that belong to somebody else.
  bool emptied_since_open = false;
  // Set by GetClipboardData while it waits. It lets the owner set this one format without opening
  // the clipboard, which the reader holds.
  std::optional<UINT> rendering;  // the format a reader waits for its owner to render
  DWORD sequence = 1;
  // Opens still to be refused as if another application held the clipboard; separate from
  // `faults`, which plans one failure with a chosen error.
  int failing_opens = 0;
  std::map<ClipboardCall, Fault> faults;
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

Bitmap* find_bitmap(State& s, HANDLE h) {
  auto it = s.bitmaps.find(h);
  return it == s.bitmaps.end() ? nullptr : it->second.get();
}

// The pointer goes into the `formats` vector, so it is good only until a slot is added or removed.
Slot* find_slot(State& s, UINT format) {
  auto it = std::find_if(s.formats.begin(), s.formats.end(),
                         [&](const Slot& slot) { return slot.format == format; });
  return it == s.formats.end() ? nullptr : &*it;
}

HGLOBAL new_block(State& s, SIZE_T size) {
  auto block = std::make_unique<Block>();
  // Zeroed whether or not the caller asked for GMEM_ZEROINIT.
  block->bytes.assign(size == 0 ? 1 : size, 0);
  block->size = size;
  // The address is taken before the move; moving the unique_ptr into the map does not move the
  // block, so the handle stays right.
  HGLOBAL h = block.get();
  s.blocks.emplace(h, std::move(block));
  return h;
}

HANDLE new_bitmap(State& s, ClipboardBitmap image) {
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->image = std::move(image);
  HANDLE h = bitmap.get();
  s.bitmaps.emplace(h, std::move(bitmap));
  return h;
}

void free_slot_data(State& s, const Slot& slot) {
  switch (slot.kind) {
    case SlotKind::Memory: s.blocks.erase(slot.handle); break;
    case SlotKind::Bitmap: s.bitmaps.erase(slot.handle); break;
    case SlotKind::Object: s.objects.erase(slot.handle); break;
    case SlotKind::Delayed: break;
  }
}

// Puts `slot` in place of the format's old data, or after the others.
void store(State& s, Slot slot) {
  if (Slot* old = find_slot(s, slot.format)) {
    // The old data has to go before the slot is overwritten, as the slot holds the only record of
    // its handle. Replacing in place keeps the format's position in the enumeration, also when a
    // Delayed slot gets its data.
    free_slot_data(s, *old);
    *old = slot;
    return;
  }
  s.formats.push_back(slot);
}

void drop_formats(State& s) {
  for (const Slot& slot : s.formats) free_slot_data(s, slot);
  s.formats.clear();
}

// An empty `open_by` equals no thread id, so a closed clipboard gives false.
bool is_open_by_caller(const State& s) { return s.open_by == GetCurrentThreadId(); }

// Whether a planned failure of `call` is due now: then it is used up and the last error set.
bool fault_due(State& s, ClipboardCall call) {
  auto it = s.faults.find(call);
  if (it == s.faults.end()) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  detail::set_last_error(it->second.error);
  // Erased after its one failure, so the next call works again.
  s.faults.erase(it);
  return true;
}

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

// Tells the owner window, on its thread, that the clipboard it owned is being emptied. Called
// without the state's lock: the owner's procedure may use the clipboard.
void notify_destroyed(HWND previous_owner) {
  if (previous_owner != nullptr)
    (void)detail::send_message(previous_owner, WM_DESTROYCLIPBOARD, 0, 0);
}

// Another application empties the clipboard for a copy of its own and owns it from its process.
template <class F>
void copy_elsewhere(F&& fill) {
  // The owner is read in one step and told in between, while its formats are still there; only the
  // second step drops them.
  const HWND previous = with_state([](const State& s) { return s.owner; });
  notify_destroyed(previous);
  with_state([&](State& s) {
    drop_formats(s);
    // No window of this process owns the new content, so nobody here can be asked to render it.
    s.owner = nullptr;
    fill(s);
    ++s.sequence;
  });
}

}  // namespace

void set_clipboard_text(std::u16string text) {
  copy_elsewhere([&](State& s) {
    // Counts the ending null: "ab" takes (2 + 1) * 2 = 6 bytes.
    const SIZE_T size = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL h = new_block(s, size);
    Block& block = *find(s, h);
    std::memcpy(block.bytes.data(), text.c_str(), size);
    block.is_system_owned = true;
    store(s, Slot{CF_UNICODETEXT, SlotKind::Memory, h});
  });
}

void clear_clipboard() {
  copy_elsewhere([](State&) {});
}

std::optional<std::u16string> clipboard_text() {
  auto bytes = clipboard_data(CF_UNICODETEXT);
  if (!bytes) return std::nullopt;
  // Whole code units only: of 5 bytes the first 2 units are read and the odd byte is left out.
  std::u16string text(bytes->size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), bytes->data(), text.size() * sizeof(char16_t));
  // Stops at the first null; when there is none, find gives npos and the whole text is returned.
  return text.substr(0, text.find(u'\0'));
}

// Adds to what is there: the owner stays and gets no WM_DESTROYCLIPBOARD, unlike
// set_clipboard_text.
void add_clipboard_data(UINT format, std::vector<BYTE> bytes) {
  with_state([&](State& s) {
    HGLOBAL h = new_block(s, bytes.size());
    Block& block = *find(s, h);
    if (!bytes.empty()) std::memcpy(block.bytes.data(), bytes.data(), bytes.size());
    block.is_system_owned = true;
    store(s, Slot{format, SlotKind::Memory, h});
    ++s.sequence;
  });
}

void add_clipboard_bitmap(ClipboardBitmap bitmap) {
  with_state([&](State& s) {
    HANDLE h = new_bitmap(s, std::move(bitmap));
    find_bitmap(s, h)->is_system_owned = true;
    store(s, Slot{CF_BITMAP, SlotKind::Bitmap, h});
    ++s.sequence;
  });
}

void add_clipboard_object(UINT format) {
  with_state([&](State& s) {
    // The byte is there only to give a unique address. GlobalLock and GlobalSize fail on this
    // handle, because it is not in `blocks`.
    auto object = std::make_unique<BYTE>(0);
    HANDLE h = object.get();
    s.objects.emplace(h, std::move(object));
    store(s, Slot{format, SlotKind::Object, h});
    ++s.sequence;
  });
}

std::vector<UINT> clipboard_formats() {
  return with_state([](const State& s) {
    std::vector<UINT> formats;
    for (const Slot& slot : s.formats) formats.push_back(slot.format);
    return formats;
  });
}

std::optional<std::vector<BYTE>> clipboard_data(UINT format) {
  return with_state([&](State& s) -> std::optional<std::vector<BYTE>> {
    const Slot* slot = find_slot(s, format);
    // A Delayed format gives nullopt as well: this only looks and never makes the owner render.
    if (slot == nullptr || slot->kind != SlotKind::Memory) return std::nullopt;
    const Block& block = *find(s, slot->handle);
    return std::vector<BYTE>(block.bytes.begin(),
                             block.bytes.begin() + static_cast<std::ptrdiff_t>(block.size));
  });
}

bool is_clipboard_format_delayed(UINT format) {
  return with_state([&](State& s) {
    const Slot* slot = find_slot(s, format);
    return slot != nullptr && slot->kind == SlotKind::Delayed;
  });
}

std::optional<ClipboardBitmap> clipboard_bitmap() {
  return with_state([](State& s) -> std::optional<ClipboardBitmap> {
    const Slot* slot = find_slot(s, CF_BITMAP);
    if (slot == nullptr || slot->kind != SlotKind::Bitmap) return std::nullopt;
    return find_bitmap(s, slot->handle)->image;
  });
}

void fail_next_clipboard_opens(int times) {
  with_state([&](State& s) { s.failing_opens = times; });
}

void fail_clipboard_call(ClipboardCall call, DWORD error, unsigned skip) {
  // One plan per call: a new one replaces a plan that is still pending.
  with_state([&](State& s) { s.faults[call] = Fault{error, skip}; });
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

std::size_t bitmaps_owned_by_callers() {
  return with_state([](const State& s) {
    std::size_t n = 0;
    for (const auto& [h, bitmap] : s.bitmaps) n += bitmap->is_system_owned ? 0 : 1;
    return n;
  });
}

// Blocks and bitmaps that callers own survive, so their counts carry over from one test to the
// next unless they are freed. Registered format ids and the sequence number also carry on, and no
// owner is told.
void reset_clipboard() {
  with_state([](State& s) {
    drop_formats(s);
    s.open_by.reset();
    s.open_window = nullptr;
    s.owner = nullptr;
    s.emptied_since_open = false;
    s.rendering.reset();
    s.failing_opens = 0;
    s.faults.clear();
    s.opens = 0;
    s.closes = 0;
  });
}

namespace detail {

bool owns_delayed_formats(HWND hwnd) {
  return with_state([&](const State& s) {
    // The null check matters: with no owner, `s.owner` is null too and would match a null window.
    return hwnd != nullptr && s.owner == hwnd &&
           std::any_of(s.formats.begin(), s.formats.end(),
                       [](const Slot& slot) { return slot.kind == SlotKind::Delayed; });
  });
}

void forget_clipboard_owner(HWND hwnd) {
  with_state([&](State& s) {
    if (hwnd == nullptr || s.owner != hwnd) return;
    s.owner = nullptr;
    // Nobody is left to render these, so they go. They hold no handle, so there is nothing to
    // free, and formats that already have data stay on the clipboard.
    std::erase_if(s.formats, [](const Slot& slot) { return slot.kind == SlotKind::Delayed; });
  });
}

}  // namespace detail
}  // namespace win32sim

extern "C" {

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  using namespace win32sim;
  // Only movable memory is simulated: GMEM_MOVEABLE must be given, and any flag besides it and
  // GMEM_ZEROINIT is refused.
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
    // As on Windows, FALSE together with ERROR_SUCCESS means that the last lock is gone. After two
    // locks the first unlock returns TRUE and the second FALSE, so a caller must read the last
    // error to tell this from a failure.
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
      // Returning the handle itself is how this call reports failure; success is null.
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

BOOL OpenClipboard(HWND hWndNewOwner) {
  using namespace win32sim;
  const DWORD caller = GetCurrentThreadId();
  return with_state([&](State& s) -> BOOL {
    if (fault_due(s, ClipboardCall::Open)) return FALSE;
    // Opening again on the same thread only changes the window. It is not counted in `opens` and
    // leaves `emptied_since_open` alone, so one close ends it.
    if (s.open_by == caller) {
      s.open_window = hWndNewOwner;
      return TRUE;
    }
    if (s.failing_opens > 0 || s.open_by) {
      // A refused try uses up one planned failure even if another thread really holds the
      // clipboard.
      if (s.failing_opens > 0) --s.failing_opens;
      detail::set_last_error(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    s.open_by = caller;
    s.open_window = hWndNewOwner;
    s.emptied_since_open = false;
    ++s.opens;
    return TRUE;
  });
}

BOOL CloseClipboard() {
  using namespace win32sim;
  return when_open(FALSE, [](State& s) {
    // A planned failure leaves the clipboard open and uncounted, so the caller still has to close
    // it.
    if (fault_due(s, ClipboardCall::Close)) return FALSE;
    s.open_by.reset();
    s.open_window = nullptr;
    ++s.closes;
    return TRUE;
  });
}

BOOL EmptyClipboard() {
  using namespace win32sim;
  // The outer optional tells failure (nullopt) from a clipboard without an owner (a null window),
  // which is emptied as usual.
  const auto previous = when_open(std::optional<HWND>(), [](State& s) -> std::optional<HWND> {
    if (fault_due(s, ClipboardCall::Empty)) return std::nullopt;
    return s.owner;
  });
  if (!previous) return FALSE;
  notify_destroyed(*previous);
  // Checked again, as the clipboard may have been closed while the old owner handled its message.
  return when_open(FALSE, [](State& s) {
    drop_formats(s);
    // Null when the clipboard was opened without a window; delayed formats are then refused.
    s.owner = s.open_window;
    s.emptied_since_open = true;
    ++s.sequence;
    return TRUE;
  });
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  using namespace win32sim;
  return with_state([&](State& s) -> HANDLE {
    Slot* old = find_slot(s, uFormat);
    const bool is_waiting = old != nullptr && old->kind == SlotKind::Delayed;
    // The answer to a render request, or the owner rendering what waits (WM_RENDERALLFORMATS).
    const bool is_render =
        is_waiting && hMem != nullptr &&
        (s.rendering == uFormat ||
         (is_open_by_caller(s) && s.open_window != nullptr && s.open_window == s.owner));
    if (!is_render) {
      if (!is_open_by_caller(s) || !s.emptied_since_open) {
        detail::set_last_error(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
      }
    }
    // Comes before any change of ownership: when this call fails, the memory is still the caller's
    // to free.
    if (fault_due(s, ClipboardCall::SetData)) return nullptr;
    if (hMem == nullptr) {
      if (s.owner == nullptr) {  // rendering on request needs a window to ask
        detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      store(s, Slot{uFormat, SlotKind::Delayed, nullptr});
      ++s.sequence;
      // Null is also the result on success here, as there is no handle to return.
      return nullptr;
    }
    Slot slot{uFormat, SlotKind::Memory, hMem};
    if (uFormat == CF_BITMAP) {
      Bitmap* bitmap = find_bitmap(s, hMem);
      if (bitmap == nullptr || bitmap->is_system_owned) {
        detail::set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // From here on the caller must not free the handle; nothing below this point can fail.
      bitmap->is_system_owned = true;
      slot.kind = SlotKind::Bitmap;
    } else {
      Block* block = find(s, hMem);
      if (block == nullptr || block->is_system_owned) {
        detail::set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      block->is_system_owned = true;
    }
    store(s, slot);
    // Rendering supplies content that was already announced, so the number stays and watchers do
    // not take it for a new copy.
    if (!is_render) ++s.sequence;
    return hMem;
  });
}

HANDLE GetClipboardData(UINT uFormat) {
  using namespace win32sim;
  struct Found {
    HANDLE handle = nullptr;
    HWND ask = nullptr;  // the owner to render it first
  };
  const Found found = when_open(Found{}, [&](State& s) -> Found {
    const Slot* slot = find_slot(s, uFormat);
    if (slot == nullptr) return {};
    if (slot->kind != SlotKind::Delayed) return {slot->handle, nullptr};
    // Without an owner there is nobody to ask, and only one render request can run at a time; the
    // reader gets null in both cases.
    if (s.owner == nullptr || s.rendering) return {};
    s.rendering = uFormat;
    return {nullptr, s.owner};
  });
  if (found.ask == nullptr) return found.handle;
  // The owner renders on its own thread while this one waits, as the system arranges it.
  (void)detail::send_message(found.ask, WM_RENDERFORMAT, uFormat, 0);
  return with_state([&](State& s) -> HANDLE {
    s.rendering.reset();
    // Looked up again because the owner's procedure may have changed the formats. If it supplied
    // nothing, the slot is still Delayed and the reader gets null.
    const Slot* slot = find_slot(s, uFormat);
    return slot != nullptr && slot->kind != SlotKind::Delayed ? slot->handle : nullptr;
  });
}

// Needs no open clipboard and counts Delayed formats as available, without having them rendered.
BOOL IsClipboardFormatAvailable(UINT format) {
  using namespace win32sim;
  return with_state([&](State& s) { return find_slot(s, format) != nullptr ? TRUE : FALSE; });
}

UINT EnumClipboardFormats(UINT format) {
  using namespace win32sim;
  return when_open(UINT{0}, [&](State& s) -> UINT {
    std::size_t next = 0;
    if (format != 0) {
      auto it = std::find_if(s.formats.begin(), s.formats.end(),
                             [&](const Slot& slot) { return slot.format == format; });
      // An unknown format counts as the end. With formats 13 and 2 set in that order, 0 gives 13,
      // 13 gives 2, and 2 gives 0.
      next = it == s.formats.end() ? s.formats.size() : (it - s.formats.begin()) + 1;
    }
    // The end of the list and a failure both return 0; the cleared last error marks the end.
    detail::set_last_error(ERROR_SUCCESS);
    return next < s.formats.size() ? s.formats[next].format : 0;
  });
}

UINT RegisterClipboardFormatW(LPCWSTR lpszFormat) {
  using namespace win32sim;
  if (lpszFormat == nullptr || *lpszFormat == 0) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Names compare without regard to case, as the system's atom table does.
  const std::string name = noru::utf::to_ascii_lower(
      noru::utf::from_utf16(reinterpret_cast<const char16_t*>(lpszFormat)));
  return with_state([&](State& s) {
    auto it = s.registered.find(name);
    if (it != s.registered.end()) return it->second;
    // Names are never removed, so the count gives a fresh id each time: 0xC000 for the first name,
    // 0xC001 for the second.
    const UINT id = 0xC000 + static_cast<UINT>(s.registered.size());
    s.registered.emplace(name, id);
    return id;
  });
}

HWND GetClipboardOwner() {
  using namespace win32sim;
  return with_state([](const State& s) { return s.owner; });
}

DWORD GetClipboardSequenceNumber() {
  using namespace win32sim;
  return with_state([](const State& s) { return s.sequence; });
}

HANDLE CopyImage(HANDLE h, UINT type, int cx, int cy, UINT /*flags*/) {
  using namespace win32sim;
  return with_state([&](State& s) -> HANDLE {
    Bitmap* bitmap = find_bitmap(s, h);
    if (type != IMAGE_BITMAP || bitmap == nullptr || cx != 0 || cy != 0) {
      detail::set_last_error(bitmap == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The copy belongs to the caller even when the source is the clipboard's, so it outlives the
    // next change there and must be freed with DeleteObject.
    return new_bitmap(s, bitmap->image);
  });
}

BOOL DeleteObject(HGDIOBJ ho) {
  using namespace win32sim;
  return with_state([&](State& s) -> BOOL {
    Bitmap* bitmap = find_bitmap(s, ho);
    // A bitmap on the clipboard is refused, since its slot would be left with a dead handle.
    if (bitmap == nullptr || bitmap->is_system_owned) return FALSE;
    s.bitmaps.erase(ho);
    return TRUE;
  });
}

}  // extern "C"
