#pragma once
// PostgreSQL's client library, libpq, loaded when a store names a server: linked in, it and the
// two dozen libraries it brings (TLS, Kerberos, LDAP) would load at every start of the tool.
// The functions keep libpq's own signatures (checked against its header where it is built).
#include <string>

struct pg_conn;
struct pg_result;

namespace qvo::store {

using PqOid = unsigned int;

struct PqApi {
  pg_conn* (*connectdbParams)(const char* const* keywords, const char* const* values,
                              int expand_dbname);
  int (*status)(const pg_conn* conn);
  char* (*errorMessage)(const pg_conn* conn);
  void (*finish)(pg_conn* conn);
  pg_result* (*execParams)(pg_conn* conn, const char* command, int nParams, const PqOid* paramTypes,
                           const char* const* paramValues, const int* paramLengths,
                           const int* paramFormats, int resultFormat);
  int (*resultStatus)(const pg_result* res);
  char* (*resultErrorMessage)(const pg_result* res);
  char* (*resultErrorField)(const pg_result* res, int fieldcode);
  int (*ntuples)(const pg_result* res);
  int (*nfields)(const pg_result* res);
  char* (*getvalue)(const pg_result* res, int tup_num, int field_num);
  int (*getisnull)(const pg_result* res, int tup_num, int field_num);
  void (*clear)(pg_result* res);
  void (*(*setNoticeProcessor)(pg_conn* conn, void (*proc)(void* arg, const char* message),
                               void* arg))(void* arg, const char* message);
};

// The library, loaded once; nullptr and `why` set when this host has none.
const PqApi* loadPq(std::string& why);

// libpq's values that the store uses (libpq-fe.h).
inline constexpr int kPqConnectionOk = 0;    // CONNECTION_OK
inline constexpr int kPqCommandOk = 1;       // PGRES_COMMAND_OK
inline constexpr int kPqTuplesOk = 2;        // PGRES_TUPLES_OK
inline constexpr int kPqDiagSqlstate = 'C';  // PG_DIAG_SQLSTATE

}  // namespace qvo::store
