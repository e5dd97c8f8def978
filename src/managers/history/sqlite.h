#pragma once
// A thin RAII wrapper over SQLite: a connection, prepared statements with bound parameters,
// and typed reads of a result row by column name. Errors carry SQLite's message. A connection
// and its statements are used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace noru::sqlite {

struct DbClose {
  void operator()(sqlite3* db) const;
};
struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const;
};

// A bound parameter: NULL, an integer or a text (copied by SQLite when bound).
using Value = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

inline Value optional_text(const std::optional<std::string>& text) {
  if (text) return std::string_view(*text);
  return nullptr;
}

// How a text read takes a cell that is not valid text. Strict refuses a blob and invalid
// UTF-8; Lossy reads a blob's bytes as text and replaces each invalid sequence with U+FFFD,
// for rows another writer or a damaged page may have left.
enum class Decoding { Strict, Lossy };

// The message a one-row query gives when it has no row.
inline constexpr std::string_view kNoRows = "Query returned no rows";

class Statement {
 public:
  // Binds ?1, ?2, ... in order.
  Status bind(std::initializer_list<Value> values);
  Status bind(std::span<const Value> values);
  // True while a row is there to read; false once the statement is done.
  Result<bool> step();
  // Steps to the end, reading no rows.
  Status run();

  // The current row's columns, looked up by name; each refuses another storage class (a text
  // read a blob too, unless Lossy).
  Result<std::int64_t> integer(std::string_view column) const;
  Result<std::string> text(std::string_view column, Decoding decoding = Decoding::Strict) const;
  Result<std::optional<std::string>> optional_text(std::string_view column,
                                                   Decoding decoding = Decoding::Strict) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  Result<int> column_index(std::string_view column) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementFinalize> statement_;
};

class Connection {
 public:
  // Read-write, created when missing, URI names accepted, no per-connection mutex, extended
  // result codes, a busy timeout of `busy_timeout_ms`.
  static Result<Connection> open(const std::filesystem::path& path, int busy_timeout_ms);

  Result<Statement> prepare(std::string_view sql);
  // Every statement of `sql` in order; the first failure ends it.
  Status execute_batch(std::string_view sql);
  // One statement with its parameters, stepped to its end.
  Status execute(std::string_view sql, std::initializer_list<Value> values = {});
  // The first column of a one-row query as an integer; no row is kNoRows.
  Result<std::int64_t> query_integer(std::string_view sql,
                                     std::initializer_list<Value> values = {});

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, DbClose> db_;
};

}  // namespace noru::sqlite
