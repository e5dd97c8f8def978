/*
 * Reads what a GGUF model file says about itself from its first bytes and turns it into a record.
 * A reader callback hands over the head, from disk or from memory; a cursor walks the key-value
 * pairs, keeps the wanted values and steps over the rest by their length. A parse ends in a
 * record, a refusal or a shortage, and only a shortage makes the loop fetch a longer head and
 * parse again from byte zero. The cursor stores the reason for a failure, so the steps in between
 * need to return no more than a bool.
 */
#include "managers/model/gguf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include "core/files/unique_fd.h"
#include "core/utf/utf.h"

namespace noru {

namespace {

using gguf_detail::HeadParse;
using gguf_detail::Refused;
using gguf_detail::Shortage;

// The size is spelled out and must change with the list: one name too many does not compile, and
// one taken out without lowering the size leaves an empty view at the end, which would make an
// empty architecture text count as known.
constexpr std::array<std::string_view, 22> kSpeechArchitectures = {"moss",
                                                                   "cohere",
                                                                   "canary",
                                                                   "gigaam",
                                                                   "medasr",
                                                                   "whisper",
                                                                   "voxtral",
                                                                   "granite",
                                                                   "parakeet",
                                                                   "qwen3_asr",
                                                                   "moonshine",
                                                                   "cohere_asr",
                                                                   "sensevoice",
                                                                   "sortformer",
                                                                   "canary_qwen",
                                                                   "granite_nar",
                                                                   "funasr_nano",
                                                                   "granite5_ctc",
                                                                   "granite_speech",
                                                                   "voxtral_realtime",
                                                                   "granite_speech_nar",
                                                                   "moonshine_streaming"};

// These limits are applied to the numbers the file states, before anything is read or stored on
// their word. A string may claim up to 64 MiB, more than the 16 MiB head can hold: a claim between
// the two passes the limit but ends as a shortage that `read_with` cannot fill.
constexpr std::uint64_t kMaxPairs = 1'000'000;
constexpr std::uint64_t kMaxString = 0x4000000;
constexpr std::uint64_t kMaxArray = 0x1000000;
// Tighter than `kMaxArray`, because the strings of a kept array are stored, while a skipped array
// stores nothing.
constexpr std::uint64_t kMaxKeptArray = 4'096;

// Type numbers as the file writes them. One above `kLastType` is refused, because its length, and
// so the start of the next pair, cannot be known.
enum : std::uint32_t {
  kUInt8 = 0,
  kInt8 = 1,
  kUInt32 = 4,
  kInt32 = 5,
  kBool = 7,
  kString = 8,
  kArray = 9,
  kLastType = 12,
};

// The wanted keys, in the order of `Kept::slots`.
enum Wanted : std::size_t {
  kArchitecture,
  kName,
  kVariant,
  kLanguages,
  kStreaming,
  kTranslate,
  kLangDetect,
  kWantedCount
};
// Each key must stand at the index of its `Wanted` name: `parse_gguf_head` turns the position of a
// match into the slot, and `build` reads the slot by name. A new key goes into both lists at the
// same place.
constexpr std::array<std::string_view, kWantedCount> kWantedKeys = {"general.architecture",
                                                                    "general.name",
                                                                    "stt.variant",
                                                                    "general.languages",
                                                                    "stt.capability.streaming",
                                                                    "stt.capability.translate",
                                                                    "stt.capability.lang_detect"};

// Bytes a fixed-width value occupies; 0 for STRING and ARRAY.
std::uint64_t fixed_width(std::uint32_t type) {
  switch (type) {
    case 0:
    case 1:
    case 7: return 1;
    case 2:
    case 3: return 2;
    case 4:
    case 5:
    case 6: return 4;
    case 10:
    case 11:
    case 12: return 8;
    // Callers must deal with STRING, ARRAY and unknown numbers first: a width of 0 would pass for
    // a value without bytes and leave the cursor in the wrong place.
    default: return 0;
  }
}

// A kept value: scalars by their bits, strings decoded, arrays as their strings when every
// element is one.
struct Value {
  std::uint32_t type = 0;
  // Zero-extended whatever the type's sign: an INT8 of -1 is held as 0xFF.
  std::uint64_t bits = 0;
  std::string text;
  bool all_strings = false;
  std::vector<std::string> strings;
};

// A little-endian cursor over the head. The first failure stops it; every later step fails.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool failed() const { return !std::holds_alternative<std::monostate>(failure_); }
  // To be called only after a failed step; with no failure stored, `std::get` would throw.
  HeadParse failure() const {
    if (const auto* s = std::get_if<Shortage>(&failure_)) return *s;
    return std::get<Refused>(failure_);
  }

  // Answers false so that a caller can refuse and return in one statement. A failure already
  // stored stays, so the first reason is the one reported.
  bool refuse(std::string message) {
    if (!failed()) failure_ = Refused{std::move(message)};
    return false;
  }

  // Makes sure `n` more bytes are there.
  bool need(std::uint64_t n) {
    if (failed()) return false;
    // Tested by subtraction, because `pos_ + n` could wrap round to a small number and pass the
    // size check below.
    if (n > UINT64_MAX - pos_) return refuse("length overflow");
    if (pos_ + n > bytes_.size()) {
      // The end counts from the start of the file: with the cursor at 40 and 100 bytes wanted it
      // is 140, which tells `read_with` how far the next look must reach.
      failure_ = Shortage{pos_ + n};
      return false;
    }
    return true;
  }
  bool skip(std::uint64_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }
  bool read_le(std::uint64_t width, std::uint64_t& out) {
    if (!need(width)) return false;
    out = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
      // The cast to unsigned char keeps a byte such as 0x80 from being sign-extended over the
      // higher bits. The bytes 02 01 give 0x02 | (0x01 << 8) = 0x0102.
      out |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    }
    pos_ += width;
    return true;
  }
  bool read_u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_le(4, v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  bool read_u64(std::uint64_t& out) { return read_le(8, out); }

  // A string's length (under the limit) and its raw bytes.
  bool read_raw_string(std::string_view& out) {
    std::uint64_t length = 0;
    if (!read_u64(length)) return false;
    // Comes before `need`, so an absurd length ends the parse at once and does not pass for a
    // shortage that calls for a longer read.
    if (length > kMaxString) return refuse("string length too large");
    if (!need(length)) return false;
    // A view into the head, not a copy: it must not outlive the bytes the cursor was made over.
    out = bytes_.substr(pos_, length);
    pos_ += length;
    return true;
  }
  bool skip_string() {
    std::string_view ignored;
    return read_raw_string(ignored);
  }
  bool read_string(std::string& out) {
    std::string_view raw;
    if (!read_raw_string(raw)) return false;
    out = utf::decode_lossy(raw);
    return true;
  }

 private:
  std::string_view bytes_;
  std::uint64_t pos_ = 0;
  std::variant<std::monostate, Shortage, Refused> failure_;
};

// An array's element type and count, with the checks every array gets.
bool read_array_head(Cursor& in, std::uint32_t& element_type, std::uint64_t& count) {
  if (!in.read_u32(element_type)) return false;
  if (element_type == kArray) return in.refuse("nested arrays are not allowed");
  if (!in.read_u64(count)) return false;
  if (count > kMaxArray) return in.refuse("array length too large");
  return true;
}

// Must pass exactly the value's bytes, or the next key is read from the wrong place. Strings are
// walked one by one, since each carries its own length; fixed-width elements go in one jump, 1,000
// elements of 4 bytes as a single skip of 4,000.
bool skip_value(Cursor& in, std::uint32_t type) {
  if (type > kLastType) return in.refuse("unknown value type");
  if (type == kString) return in.skip_string();
  if (type != kArray) return in.skip(fixed_width(type));
  std::uint32_t element_type = 0;
  std::uint64_t count = 0;
  if (!read_array_head(in, element_type, count)) return false;
  if (element_type > kLastType) return in.refuse("unknown array element type");
  if (element_type == kString) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!in.skip_string()) return false;
    }
    return true;
  }
  const std::uint64_t width = fixed_width(element_type);
  if (count != 0 && width > UINT64_MAX / count) return in.refuse("length overflow");
  return in.skip(width * count);
}

// A scalar or string of a kept value.
bool read_scalar(Cursor& in, std::uint32_t type, Value& out) {
  out.type = type;
  if (type > kLastType || type == kArray) return in.refuse("unknown value type");
  if (type == kString) return in.read_string(out.text);
  return in.read_le(fixed_width(type), out.bits);
}

// An array of something other than strings is still read element by element, so that the cursor
// ends up behind it, but nothing is stored and `build` ignores it. An unknown element type is
// refused by `read_scalar` at the first element.
bool read_kept_value(Cursor& in, std::uint32_t type, Value& out) {
  if (type > kLastType) return in.refuse("unknown value type");
  if (type != kArray) return read_scalar(in, type, out);
  out.type = kArray;
  std::uint32_t element_type = 0;
  std::uint64_t count = 0;
  if (!read_array_head(in, element_type, count)) return false;
  if (count > kMaxKeptArray) return in.refuse("stored array length too large");
  // Vacuously true for an empty array of any element type.
  out.all_strings = count == 0 || element_type == kString;
  for (std::uint64_t i = 0; i < count; ++i) {
    Value element;
    if (!read_scalar(in, element_type, element)) return false;
    if (out.all_strings) out.strings.push_back(std::move(element.text));
  }
  return true;
}

std::optional<std::string> as_string(const std::optional<Value>& v) {
  if (!v || v->type != kString) return std::nullopt;
  return v->text;
}

// Accepts integers as well as booleans, with anything but zero as true. A value of another type,
// such as a string, counts as not stated rather than as false.
std::optional<bool> as_flag(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  switch (v->type) {
    case kBool:
    case kUInt8:
    case kInt8:
    case kUInt32:
    case kInt32: return v->bits != 0;
    default: return std::nullopt;
  }
}

// Moves the languages out of `kept`. A value of the wrong type leaves its own field none and does
// not spoil the others. `unknown_architecture` is set on every parsed head, so even one with no
// wanted keys differs from the nothing-known record.
GgufMetadata build(std::array<std::optional<Value>, kWantedCount>& kept) {
  GgufMetadata m;
  m.architecture = as_string(kept[kArchitecture]);
  m.name = as_string(kept[kName]);
  m.variant = as_string(kept[kVariant]);
  if (auto& langs = kept[kLanguages]; langs && langs->type == kArray && langs->all_strings) {
    m.languages = std::move(langs->strings);
  }
  m.streaming = as_flag(kept[kStreaming]);
  m.translate = as_flag(kept[kTranslate]);
  m.lang_detect = as_flag(kept[kLangDetect]);
  m.unknown_architecture = !(m.architecture && is_speech_architecture(*m.architecture));
  return m;
}

// Reads up to `look` bytes of the file from its start; none when it cannot be read.
struct Head {
  std::string bytes;
  bool file_ended = false;  // the file ended before `look` bytes
};
using ReadHead = std::function<std::optional<Head>(std::size_t look)>;

// The look at least doubles each time, from 65,536 to 16,777,216 bytes, so there are nine reads at
// most. A farther end is met at once: a shortage up to 300,000 after the first look asks for
// max(131,072, 300,000) bytes.
GgufMetadata read_with(const ReadHead& read_head) {
  std::size_t look = gguf_detail::kFirstLook;
  while (true) {
    std::optional<Head> head = read_head(look);
    if (!head) return {};
    HeadParse parse = gguf_detail::parse_gguf_head(head->bytes);
    if (auto* m = std::get_if<GgufMetadata>(&parse)) return std::move(*m);
    const auto* shortage = std::get_if<Shortage>(&parse);
    // More bytes can only cure a shortage: a refusal would come back the same, and a file that has
    // ended has no more to give.
    if (shortage == nullptr || head->file_ended) return {};
    const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{look} * 2, shortage->end);
    const std::size_t next =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, gguf_detail::kMaxLook));
    // At the cap the look can no longer grow; without this the loop would read the same bytes for
    // ever.
    if (next <= look) return {};
    look = next;
  }
}

std::optional<Head> read_file_head(const std::filesystem::path& path, std::size_t look) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  const int fd = file.get();
  Head head;
  head.bytes.resize(look);
  std::size_t got = 0;
  bool ok = true;
  // One `read` may bring less than asked, so it is repeated until `look` bytes are there or the
  // file ends.
  while (got < look) {
    const ssize_t n = ::read(fd, head.bytes.data() + got, look - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (!ok) return std::nullopt;
  // A file of exactly `look` bytes does not count as ended; the next, longer look finds that out.
  head.file_ended = got < look;
  // Cuts off the zero bytes left from the first `resize`, which the parser would otherwise take
  // for file contents.
  head.bytes.resize(got);
  return head;
}

}  // namespace

bool is_speech_architecture(std::string_view architecture) {
  return std::find(kSpeechArchitectures.begin(), kSpeechArchitectures.end(), architecture) !=
         kSpeechArchitectures.end();
}

namespace gguf_detail {

HeadParse parse_gguf_head(std::string_view head) {
  Cursor in(head);
  std::uint64_t magic = 0;
  // The cursor checks the length first, so a head of under four bytes is a shortage and not an
  // invalid magic.
  if (!in.read_le(4, magic)) return in.failure();
  if (head.substr(0, 4) != "GGUF") return Refused{"invalid magic"};
  std::uint32_t version = 0;
  if (!in.read_u32(version)) return in.failure();
  if (version != 2 && version != 3) return Refused{"unsupported version"};
  std::uint64_t tensors = 0;
  std::uint64_t pairs = 0;
  if (!in.read_u64(tensors) || !in.read_u64(pairs)) return in.failure();
  if (pairs > kMaxPairs) return Refused{"too many metadata pairs"};

  std::array<std::optional<Value>, kWantedCount> kept;
  std::size_t found = 0;
  // Stops once every slot is filled, so pairs behind the last wanted key never call for a longer
  // head.
  for (std::uint64_t i = 0; i < pairs && found < kWantedCount; ++i) {
    std::string_view key;
    std::uint32_t type = 0;
    if (!in.read_raw_string(key) || !in.read_u32(type)) return in.failure();
    // The wanted keys are ASCII, so the raw bytes match exactly when the decoded key would.
    const auto* wanted = std::find(kWantedKeys.begin(), kWantedKeys.end(), key);
    if (wanted == kWantedKeys.end()) {
      if (!skip_value(in, type)) return in.failure();
      continue;
    }
    Value value;
    if (!read_kept_value(in, type, value)) return in.failure();
    auto& slot = kept[static_cast<std::size_t>(wanted - kWantedKeys.begin())];
    // A repeated key overwrites its slot but is not counted again; otherwise the loop could stop
    // with another wanted key still unread.
    if (!slot) ++found;
    slot = std::move(value);
  }
  return build(kept);
}

}  // namespace gguf_detail

GgufMetadata read_gguf_metadata(const std::filesystem::path& path) {
  return read_with([&](std::size_t look) { return read_file_head(path, look); });
}

GgufMetadata gguf_metadata_from_bytes(std::string_view file) {
  return read_with([&](std::size_t look) -> std::optional<Head> {
    return Head{std::string(file.substr(0, look)), file.size() < look};
  });
}

}  // namespace noru
