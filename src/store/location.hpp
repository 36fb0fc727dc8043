#pragma once
// Where a store is: an SQLite file name or a PostgreSQL URL, and how it may be shown.
#include <filesystem>
#include <optional>
#include <string>

namespace qvo::store {

// "postgresql://..." or "postgres://..." (libpq's two URL schemes); anything else is a file.
bool isPostgresUrl(const std::string& location);

// Why a URL must not be used: a password written into it (user:password@ or ?password=), which
// would end up in shell histories, process listings and job files. nullopt when it may be used.
std::optional<std::string> passwordProblem(const std::string& location);

// The location as it may go into a log, the journal or a page: a password in a URL replaced by
// "***", control characters escaped.
std::string shownLocation(const std::string& location);

// The store a fleet run records into when nothing names one: beside its run directories.
std::filesystem::path defaultStoreFor(const std::filesystem::path& run_dir);

// The store history reads when nothing names one: that of the default run directories.
std::filesystem::path defaultStore();

inline constexpr const char* kStoreVariable = "QVO_STORE";
inline constexpr const char* kDefaultStoreName = "qvo_results.sqlite";

}  // namespace qvo::store
