// The SQLite engine: one file, written by several runs of a station at once (WAL: readers never
// wait for the writer; a writer waits for another up to the busy timeout).
#include <sqlite3.h>

#include "common/log_escape.hpp"
#include "store/sql_connection.hpp"
#include "store/store.hpp"

namespace qvo::store {

namespace {

// How long a writer waits for another run's transaction before it gives up.
constexpr int kBusyTimeoutMs = 30000;

class SqliteConnection : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string& path) : shown_(log::controlsEscaped(path)) {
    const int opened = sqlite3_open_v2(
        path.c_str(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE,
        nullptr);
    if (opened != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open the store " + shown_ + ": " + why);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL lets the runs of one station write side by side; NORMAL syncs at checkpoints, and the
    // journal of each run keeps what a power cut could take from the last transactions.
    try {
      query("PRAGMA journal_mode=WAL", {});
      query("PRAGMA synchronous=NORMAL", {});
    } catch (...) {
      sqlite3_close_v2(db_);
      throw;
    }
  }
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    for (size_t i = 0; i < params.size(); ++i) bind(stmt, static_cast<int>(i + 1), params[i]);
    std::vector<SqlRow> rows;
    for (;;) {
      const int step = sqlite3_step(stmt);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) check(step);
      SqlRow row;
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        if (text)
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        else
          row.emplace_back(std::nullopt);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void beginExclusive() override { query("BEGIN IMMEDIATE", {}); }
  void begin() override { query("BEGIN IMMEDIATE", {}); }
  void commit() override { query("COMMIT", {}); }
  void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  const char* doubleType() const override { return "REAL"; }

 private:
  void bind(sqlite3_stmt* stmt, int index, const SqlValue& value) {
    int bound = SQLITE_OK;
    if (const auto* n = std::get_if<int64_t>(&value))
      bound = sqlite3_bind_int64(stmt, index, *n);
    else if (const auto* d = std::get_if<double>(&value))
      bound = sqlite3_bind_double(stmt, index, *d);
    else if (const auto* s = std::get_if<std::string>(&value))
      bound = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else
      bound = sqlite3_bind_null(stmt, index);
    check(bound);
  }

  void check(int code) {
    if (code == SQLITE_OK) return;
    throw StoreError("the store " + shown_ + ": " + sqlite3_errmsg(db_));
  }

  std::string shown_;
  sqlite3* db_ = nullptr;
};

}  // namespace

bool haveSqlite() {
  return true;
}

std::unique_ptr<SqlConnection> openSqlite(const std::string& path) {
  return std::make_unique<SqliteConnection>(path);
}

}  // namespace qvo::store
