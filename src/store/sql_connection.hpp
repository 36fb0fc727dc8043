#pragma once
// What the store asks of a database engine: statements with parameters, rows of text back.
// Every value from outside reaches the engine as a parameter, never inside the SQL text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qvo::store {

using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;  // monostate: NULL
using SqlRow = std::vector<std::optional<std::string>>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // `sql` marks its parameters with '?'. Throws StoreError.
  virtual std::vector<SqlRow> query(const std::string& sql,
                                    const std::vector<SqlValue>& params = {}) = 0;
  void exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
    query(sql, params);
  }
  // A write transaction that holds off every other writer until commit (a schema's creation).
  virtual void beginExclusive() = 0;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // The type of a floating-point column in this engine's SQL.
  virtual const char* doubleType() const = 0;
};

// Whether this build has SQLite (the Windows build has none).
bool haveSqlite();

// Why this build or host cannot use the engine that `location` names (no SQLite in the build,
// no libpq on the host); nullopt when it can.
std::optional<std::string> engineProblem(const std::string& location);

// Each throws StoreError when the engine is missing or the store cannot be opened.
std::unique_ptr<SqlConnection> openSqlite(const std::string& path);
std::unique_ptr<SqlConnection> openPostgres(const std::string& url);

// Opens the engine the location names, with nothing created in it.
std::unique_ptr<SqlConnection> openConnection(const std::string& location);

}  // namespace qvo::store
