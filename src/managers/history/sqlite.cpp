/*
 * Wraps SQLite's C interface in owning handles and Result values. A Connection prepares SQL into a
 * Statement, which is bound, stepped to a row and then read by column name; execute, execute_batch
 * and query_integer run that path in one call. A Statement also keeps the raw connection pointer
 * to fetch error messages, so its Connection must outlive its use. Connections are opened without
 * SQLite's own mutex, so one connection and its statements must not be used by two threads at
 * once.
 */
#include "managers/history/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/utf/utf.h"

namespace noru::sqlite {
namespace {

// SQLite keeps only the latest message per connection, so call this right after the failing call,
// before another one replaces it.
Error database_error(sqlite3* db) { return Error{ErrorKind::Io, sqlite3_errmsg(db)}; }

// For an open that yields no handle to ask, as when memory runs out.
Error database_error(int code) { return Error{ErrorKind::Io, sqlite3_errstr(code)}; }

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// The v2 close waits for unfinalized statements, so destroying a Connection before its Statement
// does not free the database under it.
void DbClose::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementFinalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Status Statement::bind(std::initializer_list<Value> values) {
  return bind(std::span<const Value>(values.begin(), values.size()));
}

// Parameters are numbered from 1 in the order of the values. Too many values is an error;
// parameters left without one stay NULL. Bind before the first step.
Status Statement::bind(std::span<const Value> values) {
  int index = 1;
  for (const Value& value : values) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement_.get(), index, *i);
    } else if (const auto* t = std::get_if<std::string_view>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string may go away once bind
      // returns.
      rc = sqlite3_bind_text64(statement_.get(), index, t->data(), t->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(statement_.get(), index);
    }
    if (rc != SQLITE_OK) return tl::unexpected(database_error(db_));
    ++index;
  }
  return {};
}

// True means a row is ready for the column readers, false that the statement has finished. A lock
// still held after the busy timeout arrives as an error.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(database_error(db_));
}

Status Statement::run() {
  while (NORU_TRY(step())) {
  }
  return {};
}

// The match is exact, including case, and the first of two equal names wins.
Result<int> Statement::column_index(std::string_view column) const {
  const int count = sqlite3_column_count(statement_.get());
  for (int i = 0; i < count; ++i)
    if (column == sqlite3_column_name(statement_.get(), i)) return i;
  return fail(ErrorKind::Io, "Invalid column name: {}", column);
}

// The type is checked first because sqlite3_column_int64 converts silently: NULL or the text "abc"
// would read as 0.
Result<std::int64_t> Statement::integer(std::string_view column) const {
  const int i = NORU_TRY(column_index(column));
  const int type = sqlite3_column_type(statement_.get(), i);
  if (type != SQLITE_INTEGER)
    return fail(ErrorKind::Io, "Invalid column type {} at index: {}, name: {}", type_name(type), i,
                column);
  return sqlite3_column_int64(statement_.get(), i);
}

// NULL becomes an empty optional in both modes. Strict decoding takes only text and rejects bad
// UTF-8; lossy decoding also takes blobs and replaces bad bytes. Numbers fail in both.
Result<std::optional<std::string>> Statement::optional_text(std::string_view column,
                                                            Decoding decoding) const {
  const int i = NORU_TRY(column_index(column));
  const int type = sqlite3_column_type(statement_.get(), i);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  const bool is_lossy = decoding == Decoding::Lossy;
  if (type != SQLITE_TEXT && !(is_lossy && type == SQLITE_BLOB))
    return fail(ErrorKind::Io, "Invalid column type {} at index: {}, name: {}", type_name(type), i,
                column);
  // A blob's bytes as they are stored: sqlite3_column_text would convert them first.
  const void* bytes = type == SQLITE_BLOB ? sqlite3_column_blob(statement_.get(), i)
                                          : sqlite3_column_text(statement_.get(), i);
  // Ask for the size only after fetching the pointer, so that it describes the same
  // representation. Using it instead of a terminator keeps embedded zero bytes.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), i));
  // A zero-length blob comes back as a null pointer and reads as an empty string.
  std::string value = bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
  if (is_lossy) return std::optional<std::string>(utf::decode_lossy(value));
  // SQLite stores text without checking its encoding, so a Text cell can still hold invalid UTF-8.
  if (!utf::is_valid_utf8(value))
    return fail(ErrorKind::Io, "Invalid UTF-8 in column {} at index: {}", column, i);
  return std::optional<std::string>(std::move(value));
}

Result<std::string> Statement::text(std::string_view column, Decoding decoding) const {
  auto value = NORU_TRY(optional_text(column, decoding));
  if (!value)
    return fail(ErrorKind::Io, "Invalid column type Null at index: {}, name: {}",
                NORU_TRY(column_index(column)), column);
  return std::move(*value);
}

Result<Connection> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
  const std::string name = path.string();
  // SQLite expects file names in UTF-8.
  if (!utf::is_valid_utf8(name)) return fail(ErrorKind::InvalidInput, "Invalid path: {}", name);
  sqlite3* raw = nullptr;
  // CREATE makes a missing database file but not its folder. URI means that a name starting with
  // "file:" is parsed as a URI.
  const int rc = sqlite3_open_v2(
      name.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);  // sqlite returns a handle even when opening fails
  if (rc != SQLITE_OK) return tl::unexpected(raw ? database_error(raw) : database_error(rc));
  sqlite3_extended_result_codes(raw, 1);
  // Statements that meet another connection's lock retry for up to this long before failing as
  // busy.
  if (sqlite3_busy_timeout(raw, busy_timeout_ms) != SQLITE_OK)
    return tl::unexpected(database_error(raw));
  return connection;
}

// Compiles only the first statement in `sql`: of "A; B", B is ignored. Text with several
// statements belongs in execute_batch.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(db_.get(), raw);
  if (rc != SQLITE_OK) return tl::unexpected(database_error(db_.get()));
  if (!raw) return fail(ErrorKind::InvalidInput, "no statement in {}", sql);
  return statement;
}

// Prepares each statement only after the one before it has run, so a later one can use a table
// created earlier. It opens no transaction: after a failure the earlier statements stay applied
// unless the caller began one, as run_migrations does.
Status Connection::execute_batch(std::string_view sql) {
  const char* at = sql.data();
  const char* end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), at, static_cast<int>(end - at), &raw, &tail);
    Statement statement(db_.get(), raw);
    if (rc != SQLITE_OK) return tl::unexpected(database_error(db_.get()));
    // `tail` points into the same buffer just past the compiled statement, so the loop ends once
    // it reaches `end`.
    at = tail;
    if (raw) NORU_TRY(statement.run());  // blanks and comments prepare to no statement
  }
  return {};
}

Status Connection::execute(std::string_view sql, std::initializer_list<Value> values) {
  Statement statement = NORU_TRY(prepare(sql));
  NORU_TRY(statement.bind(values));
  return statement.run();
}

// Returns the first column of the first row. No row is NotFound, and a NULL or non-integer is an
// error, so aggregates that may be NULL need COALESCE.
Result<std::int64_t> Connection::query_integer(std::string_view sql,
                                               std::initializer_list<Value> values) {
  Statement statement = NORU_TRY(prepare(sql));
  NORU_TRY(statement.bind(values));
  if (!NORU_TRY(statement.step())) return fail(ErrorKind::NotFound, std::string(kNoRows));
  const int type = sqlite3_column_type(statement.statement_.get(), 0);
  if (type != SQLITE_INTEGER)
    return fail(ErrorKind::Io, "Invalid column type {} at index: 0", type_name(type));
  // The value is taken before the remaining steps, which invalidate the current row.
  const std::int64_t value = sqlite3_column_int64(statement.statement_.get(), 0);
  NORU_TRY(statement.run());  // a RETURNING statement completes its change here
  return value;
}

// Kept per connection, so inserts made through other connections do not affect it; read it before
// the next insert on this one.
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
// Counts the rows of the latest completed INSERT, UPDATE or DELETE; other statements leave the
// number unchanged.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

}  // namespace noru::sqlite
