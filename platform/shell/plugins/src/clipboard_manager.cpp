// The clipboard's text and image through the Windows clipboard: CF_UNICODETEXT (UTF-16 on the
// clipboard, UTF-8 on our side) and CF_DIB, each in movable global memory.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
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
// The tenth failure returns without a pause, so a caller waits through nine pauses, about 90 ms,
// before Unavailable.
constexpr auto kOpenPause = std::chrono::milliseconds(10);

// Holds the clipboard open; closed when destroyed.
class OpenClipboardScope {
 public:
  // The clipboard is one resource for the whole desktop, and Windows ties an open one to the
  // thread that opened it. The scope must therefore be short-lived and end on the same thread.
  static Result<OpenClipboardScope> open(Clock& clock) {
    for (int attempt = 1;; ++attempt) {
      if (OpenClipboard(nullptr)) return OpenClipboardScope();
      if (attempt == kOpenAttempts)
        return fail(ErrorKind::Unavailable,
                    "the clipboard is in use by another application (error {})", GetLastError());
      clock.sleep_for(kOpenPause, {});
    }
  }
  // The moved-from scope gives up its claim, so one successful open leads to one close even as the
  // scope travels through a Result.
  OpenClipboardScope(OpenClipboardScope&& other) noexcept
      : is_open_(std::exchange(other.is_open_, false)) {}
  OpenClipboardScope& operator=(OpenClipboardScope&&) = delete;
  ~OpenClipboardScope() {
    if (is_open_) CloseClipboard();
  }

 private:
  // Private because a new scope claims to be open; open() makes one only after OpenClipboard has
  // succeeded.
  OpenClipboardScope() = default;
  bool is_open_ = true;
};

// A global memory block that is ours until the clipboard takes it.
struct GlobalFreeDeleter {
  void operator()(void* h) const { GlobalFree(h); }
};
using GlobalBlock = std::unique_ptr<void, GlobalFreeDeleter>;

// Reads the thread's last error, so it has to run straight after the failed call, before another
// system call can overwrite the code.
Error win32_failure(std::string_view what) {
  return Error{ErrorKind::Io, fmt::format("cannot {}: error {}", what, GetLastError())};
}

// A clipboard block locked for reading; unlocked when destroyed.
class LockedBlock {
 public:
  // The block belongs to the clipboard, so it is locked and unlocked here but not freed. A failed
  // lock leaves `bytes_` null, and the destructor then skips the unlock.
  explicit LockedBlock(HANDLE block)
      : block_(block), bytes_(static_cast<const unsigned char*>(GlobalLock(block))) {}
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  ~LockedBlock() {
    if (bytes_ != nullptr) GlobalUnlock(block_);
  }
  bool is_locked() const { return bytes_ != nullptr; }
  // Call only when is_locked() holds. GlobalSize may be more than the writer asked for, so the end
  // of the data has to come from the content itself.
  std::span<const unsigned char> bytes() const { return {bytes_, GlobalSize(block_)}; }

 private:
  HANDLE block_;
  const unsigned char* bytes_;
};

// Replaces the clipboard with `bytes` in `format`.
Status replace_clipboard(UINT format, std::span<const unsigned char> bytes, Clock& clock) {
  // The data is prepared before the clipboard is opened, which keeps the time it is held short and
  // leaves the old content alone if memory runs out. SetClipboardData requires movable memory.
  GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
  if (!block) return tl::unexpected(win32_failure("allocate the clipboard data"));
  void* memory = GlobalLock(block.get());
  if (memory == nullptr) return tl::unexpected(win32_failure("fill the clipboard data"));
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  // The block must be unlocked before the system takes it over.
  GlobalUnlock(block.get());

  auto open = OpenClipboardScope::open(clock);
  if (!open) return tl::unexpected(std::move(open.error()));
  // Removes the old content in every format; otherwise another format could remain beside the new
  // data.
  if (!EmptyClipboard()) return tl::unexpected(win32_failure("empty the clipboard"));
  // On failure the block is still ours and `block` frees it. Ownership is released only after
  // success, since freeing it then would pull the memory from under the clipboard.
  if (SetClipboardData(format, block.get()) == nullptr)
    return tl::unexpected(win32_failure("set the clipboard data"));
  (void)block.release();  // the system's now
  return {};
}

// CF_DIB: a BITMAPINFOHEADER (40 bytes, or a longer version of it), for BI_BITFIELDS under
// the 40-byte header three colour masks, then the colour table and the pixel rows, each padded
// to four bytes; a positive height stores the rows from the bottom.
constexpr UINT kDibFormat = 8;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kRgbCompression = 0;
constexpr std::uint32_t kBitfieldsCompression = 3;
// Beyond any screen: a larger header is damaged or hostile, and its size would overflow.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

// Assembled byte by byte, so neither alignment nor the machine's byte order matters: 00 00 FF 00
// reads as 0x00FF0000.
std::uint32_t read_le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
void write_le32(unsigned char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Checks the header, the pixel format and the total size before touching a pixel, then copies into
// rows from the top in red, green, blue, alpha order. Every refusal is Unavailable with its
// reason.
Result<ClipboardImage> image_from_dib(std::span<const unsigned char> dib) {
  auto unreadable = [](std::string_view why) {
    return fail(ErrorKind::Unavailable, "cannot read the clipboard image: {}", why);
  };
  if (dib.size() < kInfoHeaderBytes) return unreadable("it is truncated");
  const unsigned char* p = dib.data();
  const std::uint32_t header_bytes = read_le32(p);
  const auto width = static_cast<std::int32_t>(read_le32(p + 4));
  // Signed because a negative height marks rows stored from the top.
  const auto height = static_cast<std::int32_t>(read_le32(p + 8));
  const std::uint32_t bits = std::uint32_t{p[14]} | std::uint32_t{p[15]} << 8;
  const std::uint32_t compression = read_le32(p + 16);
  const std::uint32_t colours_used = read_le32(p + 32);
  // The header states its own length, which is kept within the block before it is used to find the
  // pixels.
  if (header_bytes < kInfoHeaderBytes || header_bytes > dib.size())
    return unreadable("it is truncated");
  if (width <= 0 || height == 0) return unreadable("it has no pixels");
  if (bits != 24 && bits != 32) return unreadable(fmt::format("{} bits a pixel", bits));
  // Worked out in 64 bits, so a huge colour count cannot wrap round to a small offset; the size
  // check further down then refuses it.
  std::uint64_t offset = header_bytes + std::uint64_t{colours_used} * 4;
  if (compression == kBitfieldsCompression && bits == 32) {
    // The masks sit at byte 40 in every header version.
    if (dib.size() < kInfoHeaderBytes + 12) return unreadable("it is truncated");
    // Only the masks matching blue, green, red byte order pass, because the copy loop below
    // assumes that order.
    if (read_le32(p + 40) != 0x00FF0000 || read_le32(p + 44) != 0x0000FF00 ||
        read_le32(p + 48) != 0x000000FF)
      return unreadable("its colour masks");
    // Longer headers already include the masks in their length. With no colour table, pixels start
    // at 40 + 12 = 52 after the short header, but at 124 after a 124-byte one.
    if (header_bytes == kInfoHeaderBytes) offset += 12;
  } else if (compression != kRgbCompression) {
    return unreadable(fmt::format("compression {}", compression));
  }
  const std::uint64_t columns = static_cast<std::uint32_t>(width);
  // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32 bits.
  const std::uint64_t rows = height < 0 ? -std::int64_t{height} : height;
  // Each factor is at most 2^31, so the product fits in 64 bits, and the limit keeps the sizes
  // computed from it small.
  if (columns * rows > kMaxImagePixels) return unreadable("it is too large");
  // Rounds a row up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes, of which 3 are padding.
  const std::uint64_t stride = (columns * bits + 31) / 32 * 4;
  // This one check covers all reads in the loops below, which have no bounds checks of their own.
  if (offset + stride * rows > dib.size()) return unreadable("it is truncated");

  ClipboardImage image{static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows), {}};
  image.rgba.resize(columns * rows * 4);
  const std::size_t step = bits / 8;
  bool has_alpha = false;
  for (std::uint64_t y = 0; y < rows; ++y) {
    // With 4 rows stored from the bottom, output row 0 comes from stored row 3.
    const std::uint64_t stored_row = height < 0 ? y : rows - 1 - y;
    const unsigned char* in = p + offset + stored_row * stride;
    unsigned char* out = image.rgba.data() + y * columns * 4;
    for (std::uint64_t x = 0; x < columns; ++x, in += step, out += 4) {
      // The DIB stores blue first, so the first and third bytes change places.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = step == 4 ? in[3] : 0xFF;
      // A 24-bit image sets this with its first pixel, so only a 32-bit image can end up without
      // alpha.
      has_alpha = has_alpha || out[3] != 0;
    }
  }
  // Most programs leave the fourth byte of a 32-bit DIB unused, as zero.
  if (!has_alpha)
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 0xFF;
  return image;
}

// The reverse of image_from_dib, always 32 bits a pixel and stored from the bottom. The pixel
// limit keeps the byte count at 2^30 or less, which fits the header's 32-bit size field, and keeps
// width and height positive when read as signed.
Result<std::vector<unsigned char>> dib_from_image(const ClipboardImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels == 0 || pixels > kMaxImagePixels)
    return fail(ErrorKind::InvalidInput, "cannot write an image of {} x {} pixels", image.width,
                image.height);
  // The copy loop trusts the dimensions, so the buffer has to match them exactly.
  if (image.rgba.size() != pixels * 4)
    return fail(ErrorKind::InvalidInput, "an image of {} x {} pixels needs {} bytes, not {}",
                image.width, image.height, pixels * 4, image.rgba.size());
  // Zero-filled, so the header fields not written below, such as the colour count, stay zero.
  std::vector<unsigned char> dib(kInfoHeaderBytes + pixels * 4, 0);
  unsigned char* p = dib.data();
  write_le32(p, kInfoHeaderBytes);
  write_le32(p + 4, image.width);
  write_le32(p + 8, image.height);  // from the bottom
  p[12] = 1;                        // planes
  p[14] = 32;                       // bits a pixel
  write_le32(p + 16, kRgbCompression);
  write_le32(p + 20, static_cast<std::uint32_t>(pixels * 4));
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // In an image of 3 rows, output row 0 takes source row 2. Rows of four-byte pixels need no
    // padding.
    const unsigned char* in = image.rgba.data() + (image.height - 1 - y) * row_bytes;
    unsigned char* out = p + kInfoHeaderBytes + y * row_bytes;
    for (std::uint32_t x = 0; x < image.width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
  return dib;
}

// A string argument, with the texts the other operations use.
Result<std::string> string_arg(const PluginCall& call, std::string_view key) {
  const std::string command = fmt::format("clipboard:{}", call.operation);
  auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  // Arguments that are not an object are reported like a missing key.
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
    // Shared ownership keeps the call, with its application handle and reply channel, alive until
    // the work has answered.
    auto shared = std::make_shared<PluginCall>(std::move(call));
    (void)shared->app.runtime().spawn_blocking([shared, work]() -> Status {
      answer(shared->reply, work(*shared));
      return {};
    });
  };
}

}  // namespace

Result<std::string> read_clipboard_text(Clock& clock) {
  // The scope stays open until the function returns, because the handle from GetClipboardData
  // belongs to the clipboard and may vanish once it is closed.
  auto open = OpenClipboardScope::open(clock);
  if (!open) return tl::unexpected(std::move(open.error()));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  // No text is an empty string, not an error, unlike the image read below.
  if (data == nullptr) return std::string();
  // Declared after the scope, so it is destroyed first and the block is unlocked before the
  // clipboard closes.
  LockedBlock block(data);
  if (!block.is_locked()) return tl::unexpected(win32_failure("read the clipboard"));
  // The text ends at its null, or at the block's end when another application left none.
  std::u16string units(block.bytes().size() / sizeof(char16_t), u'\0');
  // Copied into proper 16-bit units; an odd last byte is dropped, so 7 bytes give 3 units.
  std::memcpy(units.data(), block.bytes().data(), units.size() * sizeof(char16_t));
  return utf::from_utf16(std::u16string_view(units).substr(0, units.find(u'\0')));
}

Status write_clipboard_text(std::string_view text, Clock& clock) {
  const std::u16string units = utf::to_utf16(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(units.c_str());
  // The extra unit is the terminating null that CF_UNICODETEXT needs: "hi" takes 6 bytes, and
  // empty text still writes 2.
  return replace_clipboard(CF_UNICODETEXT, {bytes, (units.size() + 1) * sizeof(char16_t)}, clock);
}

Result<ClipboardImage> read_clipboard_image(Clock& clock) {
  auto open = OpenClipboardScope::open(clock);
  if (!open) return tl::unexpected(std::move(open.error()));
  // Windows can also supply this format from a bitmap placed on the clipboard in another form.
  HANDLE data = GetClipboardData(kDibFormat);
  if (data == nullptr) return fail(ErrorKind::NotFound, "the clipboard holds no image");
  LockedBlock block(data);
  if (!block.is_locked()) return tl::unexpected(win32_failure("read the clipboard image"));
  return image_from_dib(block.bytes());
}

Status write_clipboard_image(const ClipboardImage& image, Clock& clock) {
  // A wrong size returns here, before the clipboard is opened, so its content survives.
  const std::vector<unsigned char> dib = NORU_TRY(dib_from_image(image));
  return replace_clipboard(kDibFormat, dib, clock);
}

Status clear_clipboard(Clock& clock) {
  auto open = OpenClipboardScope::open(clock);
  if (!open) return tl::unexpected(std::move(open.error()));
  if (!EmptyClipboard()) return tl::unexpected(win32_failure("empty the clipboard"));
  return {};
}

// Exposes text only; the image functions and clearing are for callers in C++. Both operations may
// wait for a busy clipboard, which is why they go through off_thread, and the application's clock
// paces their retries.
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
