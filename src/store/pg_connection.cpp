// The PostgreSQL engine, through libpq: TLS (sslmode), ~/.pgpass, PGPASSFILE and service files
// are libpq's own; the URL itself never carries a password (location.hpp).
#include <cstring>

#include "common/log_escape.hpp"
#include "store/location.hpp"
#include "store/pq_library.hpp"
#include "store/sql_connection.hpp"
#include "store/store.hpp"

namespace qvo::store {

namespace {

// A server that does not answer is given up after this long; a statement after this long.
constexpr const char* kConnectTimeoutS = "10";
constexpr const char* kStatementTimeout = "SET statement_timeout = 30000";
// The key of the advisory lock that makes the creation of the schema one at a time.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7173756)";

void quiet(void*, const char*) {}  // NOTICEs ("relation exists") are not the user's business

// libpq's message without its trailing newline.
std::string messageText(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return log::controlsEscaped(text);
}

// "?" parameters as libpq's "$1", "$2", ...; the store's SQL holds no '?' in a literal.
std::string numbered(const std::string& sql) {
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?')
      out += "$" + std::to_string(++n);
    else
      out += c;
  }
  return out;
}

class PgConnection : public SqlConnection {
 public:
  explicit PgConnection(const std::string& url) : shown_(shownLocation(url)) {
    std::string why;
    pq_ = loadPq(why);
    if (!pq_) throw StoreError("cannot open the store " + shown_ + ": " + why);
    // The URL comes last, so that a connect_timeout of its own wins.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {kConnectTimeoutS, "qvo_zigbee", url.c_str(), nullptr};
    conn_ = pq_->connectdbParams(keys, values, 1);
    if (!conn_ || pq_->status(conn_) != kPqConnectionOk) {
      const std::string message = conn_ ? messageText(pq_->errorMessage(conn_)) : "out of memory";
      if (conn_) pq_->finish(conn_);
      throw StoreError("cannot open the store " + shown_ + ": " + message);
    }
    pq_->setNoticeProcessor(conn_, quiet, nullptr);
    try {
      query(kStatementTimeout, {});
    } catch (...) {
      pq_->finish(conn_);
      throw;
    }
  }
  ~PgConnection() override { pq_->finish(conn_); }

  std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      if (const auto* n = std::get_if<int64_t>(&params[i]))
        texts[i] = std::to_string(*n);
      else if (const auto* d = std::get_if<double>(&params[i]))
        texts[i] = doubleText(*d);
      else if (const auto* s = std::get_if<std::string>(&params[i]))
        texts[i] = textParameter(*s);
      else
        continue;  // NULL
      values[i] = texts[i].c_str();
    }
    const std::string text = numbered(sql);
    pg_result* result = pq_->execParams(conn_, text.c_str(), static_cast<int>(params.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0);
    std::unique_ptr<pg_result, void (*)(pg_result*)> owned(result, pq_->clear);
    const int status = result ? pq_->resultStatus(result) : -1;
    if (status != kPqCommandOk && status != kPqTuplesOk)
      throw StoreError(
          "the store " + shown_ + ": " +
          messageText(result ? pq_->resultErrorMessage(result) : pq_->errorMessage(conn_)));
    std::vector<SqlRow> rows;
    const int count = pq_->ntuples(result), fields = pq_->nfields(result);
    for (int r = 0; r < count; ++r) {
      SqlRow row;
      for (int f = 0; f < fields; ++f) {
        if (pq_->getisnull(result, r, f))
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(std::string(pq_->getvalue(result, r, f)));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void beginExclusive() override {
    query("BEGIN", {});
    query(kSchemaLock, {});
  }
  void begin() override { query("BEGIN", {}); }
  void commit() override { query("COMMIT", {}); }
  void rollback() noexcept override {
    pg_result* result =
        pq_->execParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (result) pq_->clear(result);
  }
  const char* doubleType() const override { return "DOUBLE PRECISION"; }

 private:
  // PostgreSQL's text cannot hold a NUL byte, and libpq would cut the value there unseen.
  std::string textParameter(const std::string& text) const {
    if (text.find('\0') != std::string::npos)
      throw StoreError("the store " + shown_ + ": a value holds a NUL byte, which PostgreSQL's " +
                       "text cannot hold: " + log::controlsEscaped(text));
    return text;
  }

  // Exact enough to read back the same double.
  static std::string doubleText(double d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
  }

  std::string shown_;
  const PqApi* pq_ = nullptr;
  pg_conn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlConnection> openPostgres(const std::string& url) {
  if (auto problem = passwordProblem(url)) throw StoreError(*problem);
  return std::make_unique<PgConnection>(url);
}

std::optional<std::string> engineProblem(const std::string& location) {
  if (!isPostgresUrl(location)) {
    if (haveSqlite()) return std::nullopt;
    return "this build of qvo_zigbee has no SQLite store; give a postgresql:// URL or --no-store";
  }
  std::string why;
  if (loadPq(why)) return std::nullopt;
  return why;
}

std::unique_ptr<SqlConnection> openConnection(const std::string& location) {
  if (isPostgresUrl(location)) return openPostgres(location);
  return openSqlite(location);
}

}  // namespace qvo::store
