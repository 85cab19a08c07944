#pragma once
// A prepared SQLite statement, finalized when it goes out of scope, for the
// host's SQLite files (the probe database, the readings log). A failed
// prepare or bind is kept in rc(): the later binds do nothing and step()
// returns it, so a chain of binds is checked once, at the step.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

namespace varnex::host::sqlite {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }

  Statement& bind(int at, std::string_view text) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text64(stmt_, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  Statement& bind(int at, long long value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, at, value);
    return *this;
  }
  Statement& bind(int at, double value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_double(stmt_, at, value);
    return *this;
  }
  // NULL for no value.
  Statement& bind(int at, const std::optional<double>& value) {
    if (value) return bind(at, *value);
    return bindNull(at);
  }
  Statement& bindNull(int at) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_null(stmt_, at);
    return *this;
  }
  // Makes the statement ready to be bound and run again.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    rc_ = SQLITE_OK;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code (kept in rc()).
  int step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  // Runs a statement that returns no rows.
  bool run() { return step() == SQLITE_DONE; }

  long long integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

}  // namespace varnex::host::sqlite
