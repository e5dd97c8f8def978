/*
 * Looks up web assets stored as Brotli streams and maps page request paths onto them.
 * resolve_asset cleans a path and tries a chain of keys; each try goes through get, which has find
 * reach the entry by perfect hash and then decompresses it. A table made at run time by
 * from_entries builds its own hash index and keeps its storage in a shared Owned, which the views
 * in data_ point into.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "asset_index.h"
#include "core/log/log.h"
#include "core/utf/hex.h"
#include "core/utf/utf.h"

namespace noru::config {
namespace {

constexpr std::string_view kTarget = "noru::config::assets";

// What a table made at run time owns; `Data` points into it.
struct Owned {
  // Must stay unchanged once entries is filled, since those view the keys and bytes held here.
  std::vector<EmbeddedAssetTable::StoredEntry> stored;
  std::vector<EmbeddedAssetTable::Entry> entries;
  std::vector<std::string> hash_texts;
  std::vector<std::string_view> hashes;
  std::vector<std::uint32_t> slots;
};

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The bound leaves room for both digits, so a "%" in either of the last two places is copied
    // as it is. "%2D" gives 2 * 16 + 13 = 45, the character "-".
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = utf::hex_digit_value(in[i + 1]);
      const int lo = utf::hex_digit_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are lower case and have no dot, because asset_content_type lowers the key's extension
// and then compares for equality.
constexpr std::array<ContentType, 10> kContentTypes = {{
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"css", "text/css"},
    {"woff2", "font/woff2"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"json", "application/json"},
    {"ico", "image/vnd.microsoft.icon"},
    {"webp", "image/webp"},
    {"wasm", "application/wasm"},
}};

}  // namespace

EmbeddedAssetTable EmbeddedAssetTable::from_entries(std::vector<StoredEntry> entries,
                                                    std::vector<std::string> script_hashes) {
  auto owned = std::make_shared<Owned>();
  owned->stored = std::move(entries);
  // Sort before taking views: sorting moves the strings, and a short string may keep its
  // characters inside the object, so earlier views could dangle.
  std::sort(owned->stored.begin(), owned->stored.end(),
            [](const StoredEntry& a, const StoredEntry& b) { return a.key < b.key; });
  std::vector<std::string_view> keys;
  for (const StoredEntry& e : owned->stored) {
    keys.push_back(e.key);
    owned->entries.push_back(
        Entry{.key = e.key,
              .stored = {reinterpret_cast<const std::uint8_t*>(e.stored.data()), e.stored.size()},
              .size = e.size});
  }
  auto index = asset_index::build(keys);
  if (!index) log::fatal(kTarget, "an asset table was given the same key twice");
  owned->slots = std::move(index->slots);
  owned->hash_texts = std::move(script_hashes);
  owned->hashes.assign(owned->hash_texts.begin(), owned->hash_texts.end());

  // The spans are taken once the vectors have their final contents. Moving the shared pointer
  // afterwards leaves the Owned object in place, so they stay valid.
  EmbeddedAssetTable table(Data{.entries = owned->entries,
                                .script_hashes = owned->hashes,
                                .index = {.slots = owned->slots, .seed = index->seed}});
  table.owned_ = std::move(owned);
  return table;
}

const EmbeddedAssetTable::Entry* EmbeddedAssetTable::find(std::string_view key) const {
  const auto& slots = data_.index.slots;
  // Without slots the modulo below would divide by zero.
  if (slots.empty()) return nullptr;
  const std::uint32_t slot = slots[asset_index::hash(key, data_.index.seed) % slots.size()];
  if (slot == 0) return nullptr;
  const Entry& entry = data_.entries[slot - 1];
  // The hash keeps only the table's own keys apart. An unknown key can land on an occupied slot,
  // so the key itself must be compared.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const Entry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  std::string bytes(entry->size, '\0');
  // Holds the buffer's room going in and the bytes written coming out. A stream longer than
  // recorded fails for lack of room; a shorter one succeeds and is caught by the count.
  std::size_t decoded = bytes.size();
  const auto result = BrotliDecoderDecompress(entry->stored.size(), entry->stored.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) {
    NORU_WARN(kTarget, "Asset `{}` does not decompress; treating it as missing", key);
    return std::nullopt;
  }
  return bytes;
}

std::span<const std::string_view> EmbeddedAssetTable::inline_script_hashes(
    std::string_view /*page*/) const {
  return {};
}

std::vector<std::string_view> EmbeddedAssetTable::keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(data_.entries.size());
  for (const Entry& e : data_.entries) keys.push_back(e.key);
  return keys;
}

std::string_view asset_content_type(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/LICENSE" has its last dot at 3 and its
  // last slash at 5, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(key.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const ContentType& t : kContentTypes) {
    if (t.extension == extension) return t.type;
  }
  return "application/octet-stream";
}

std::optional<shell::Asset> resolve_asset(const EmbeddedAssetTable& table, std::string_view path) {
  // The page server passes the request target as sent, its token query and all.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Decoding follows the cut at "?" or "#", so an encoded "%3F" stays part of the name instead of
  // starting a query.
  std::string decoded = utf::decode_lossy(percent_decode(path));
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }

  // The content type comes from the key that matched, not from the request, so "/about" answered
  // by "/about.html" is served as HTML.
  auto found = [&](std::string key) -> std::optional<shell::Asset> {
    auto bytes = table.get(key);
    if (!bytes) return std::nullopt;
    return shell::Asset{.bytes = std::move(*bytes),
                        .content_type = std::string(asset_content_type(key))};
  };

  if (auto asset = found("/" + decoded)) return asset;
  NORU_DEBUG(kTarget, "Asset `{}` not found; fallback to {}.html", decoded, decoded);
  if (auto asset = found("/" + decoded + ".html")) return asset;
  NORU_DEBUG(kTarget, "Asset `{}` not found; fallback to {}/index.html", decoded, decoded);
  if (auto asset = found("/" + decoded + "/index.html")) return asset;
  NORU_DEBUG(kTarget, "Asset `{}` not found; fallback to index.html", decoded);
  if (auto asset = found("/index.html")) return asset;
  NORU_ERROR(kTarget, "Asset `{}` not found, and no index.html to fall back to", decoded);
  return std::nullopt;
}

}  // namespace noru::config
