/*
 * Loads libpq at run time and hands out a table of its functions. The first call of loadPq opens
 * the library and looks up each entry by name; later calls reuse that outcome, good or bad. Where
 * the header is present, the build also compares selected declarations and constants with it.
 */
#include <dlfcn.h>

#include <type_traits>

#include "store/pq_library.hpp"

// Where libpq's header is installed (libpq-dev), our declarations are checked against it.
#if __has_include(<libpq-fe.h>)
#include <libpq-fe.h>
#define QVO_CHECK_LIBPQ_DECLARATIONS 1
#endif

namespace qvo::store {

namespace {

#ifdef QVO_CHECK_LIBPQ_DECLARATIONS
// A signature that differs would be called through the wrong pointer type, so a mismatch stops the
// build here.
static_assert(std::is_same_v<decltype(PqApi::connectdbParams), decltype(&PQconnectdbParams)>);
// PQstatus and PQresultStatus return enums of int's size, taken as int.
static_assert(sizeof(ConnStatusType) == sizeof(int) && sizeof(ExecStatusType) == sizeof(int));
static_assert(std::is_same_v<decltype(PqApi::execParams), decltype(&PQexecParams)>);
static_assert(std::is_same_v<decltype(PqApi::resultErrorField), decltype(&PQresultErrorField)>);
static_assert(std::is_same_v<decltype(PqApi::setNoticeProcessor), decltype(&PQsetNoticeProcessor)>);
static_assert(CONNECTION_OK == kPqConnectionOk && PGRES_COMMAND_OK == kPqCommandOk &&
              PGRES_TUPLES_OK == kPqTuplesOk && PG_DIAG_SQLSTATE == kPqDiagSqlstate);
#endif

// F is deduced from the table's field, so the cast takes the field's own signature.
template <typename F>
bool resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

struct Loaded {
  PqApi api{};
  std::string why;
  bool ok = false;
};

Loaded load() {
  Loaded loaded;
  // RTLD_NOW makes unresolved symbols fail here and not at a later call. The handle stays open,
  // because the table's pointers lead into the library.
  void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    loaded.why = std::string("PostgreSQL's client library libpq.so.5 cannot be loaded (") +
                 (error ? error : "not found") + "); install it (Debian: libpq5)";
    return loaded;
  }
  PqApi& a = loaded.api;
  // The chain stops at the first missing name, and a partly filled table is not handed out because
  // ok stays false.
  loaded.ok =
      resolve(library, "PQconnectdbParams", a.connectdbParams) &&
      resolve(library, "PQstatus", a.status) &&
      resolve(library, "PQerrorMessage", a.errorMessage) &&
      resolve(library, "PQfinish", a.finish) && resolve(library, "PQexecParams", a.execParams) &&
      resolve(library, "PQresultStatus", a.resultStatus) &&
      resolve(library, "PQresultErrorMessage", a.resultErrorMessage) &&
      resolve(library, "PQresultErrorField", a.resultErrorField) &&
      resolve(library, "PQntuples", a.ntuples) && resolve(library, "PQnfields", a.nfields) &&
      resolve(library, "PQgetvalue", a.getvalue) && resolve(library, "PQgetisnull", a.getisnull) &&
      resolve(library, "PQclear", a.clear) &&
      resolve(library, "PQsetNoticeProcessor", a.setNoticeProcessor);
  if (!loaded.ok) loaded.why = "libpq.so.5 lacks a function the store needs; update libpq5";
  return loaded;
}

}  // namespace

const PqApi* loadPq(std::string& why) {
  // A failure is kept as well: libpq installed while the process runs is found only after a
  // restart. The returned table lives in this static, so callers must not free it.
  static const Loaded loaded = load();  // once, thread-safe
  if (!loaded.ok) why = loaded.why;
  return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace qvo::store
