#pragma once
// The web UI compiled into the program: every file of the web build, brotli-compressed, under
// the path the pages ask for it by, and the resolution of a requested path to one of them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace noru::config {

// Immutable and cheap to copy: the embedded table points into static data. Safe from any
// thread; each `get` decompresses into its own buffer and nothing is cached.
class EmbeddedAssetTable {
 public:
  struct Entry {
    std::string_view key;                  // "/" and the path under the build output
    std::span<const std::uint8_t> stored;  // one brotli stream
    std::size_t size;                      // of the decompressed file
  };
  // The lookup index: `slots[hash(key, seed) % slots.size()]` is an entry's position plus
  // one, or 0. The keys are known when the table is built, so no two share a slot.
  struct Index {
    std::span<const std::uint32_t> slots;
    std::uint64_t seed = 0;
  };
  struct Data {
    std::span<const Entry> entries;  // sorted by key
    std::span<const std::string_view> script_hashes;
    Index index;
  };

  // The table generated from the web build when the program was built.
  static EmbeddedAssetTable embedded();

  // For tests: a table over streams given in memory (a corrupted one, say), indexed the same
  // way. Entries need not be sorted; their keys must differ.
  struct StoredEntry {
    std::string key;
    std::string stored;
    std::size_t size = 0;
  };
  static EmbeddedAssetTable from_entries(std::vector<StoredEntry> entries,
                                         std::vector<std::string> script_hashes = {});

  // An empty table: every lookup misses.
  EmbeddedAssetTable() = default;
  explicit EmbeddedAssetTable(Data data) : data_(data) {}

  // The decompressed file under exactly `key`; none when absent or when its stream does not
  // decompress to its recorded size.
  std::optional<std::string> get(std::string_view key) const;

  // `'sha256-<base64>'` of each script module, in key order: the sources a content security
  // policy would list for them.
  std::span<const std::string_view> script_hashes() const { return data_.script_hashes; }
  // The hashes of a page's inline scripts: none, since no page has one.
  std::span<const std::string_view> inline_script_hashes(std::string_view page) const;

  std::vector<std::string_view> keys() const;

 private:
  const Entry* find(std::string_view key) const;

  Data data_;
  std::shared_ptr<const void> owned_;  // what `data_` points into, for tables made at run time
};

// Resolves a path as a window requests it (a query or fragment, percent-escapes, a trailing
// "/") to a file of the table, falling back to "<path>.html", "<path>/index.html" and then
// "index.html", so that any path the table lacks gets the settings page. None only when the
// table lacks "/index.html" too.
std::optional<shell::Asset> resolve_asset(const EmbeddedAssetTable& table, std::string_view path);

// The content type served for a key, by its extension.
std::string_view asset_content_type(std::string_view key);

}  // namespace noru::config
