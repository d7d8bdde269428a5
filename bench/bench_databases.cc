/*
 * Prepares the payroll that a benchmark run works on, in two stages. The generated payroll is made
 * once and kept under a name built from its options, so finding that name is enough to reuse it;
 * until its contents are complete it goes by a temporary one. Each run then gets its own copy of
 * that source, which replaces the copy of the run before. A server's source is filled from the
 * SQLite file, so the file has to exist first.
 */
#include "bench/bench_databases.h"

#include <libpq-fe.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/bench_process.h"
#include "payroll/mapping/schema.h"

namespace tolvs::bench {

std::string GeneratedName(const GeneratorOptions& g) {
  std::string name = "payroll-" + std::to_string(g.loans) + "-h" + std::to_string(g.rate_months) + "-p" +
                     std::to_string(g.max_pending);
  if (g.cap > 0) name += "-t" + std::to_string(static_cast<int>(g.cap));
  if (DefaultShape(g)) return name;
  // Short, for a server database's name of at most 63 bytes: digits and letters, "-" made "_" there.
  const auto percent = [](double share) { return std::to_string(static_cast<int>(share * 100 + 0.5)); };
  // percent adds 0.5 before the cast to round: 0.29 * 100 comes out just under 29 in binary and
  // would otherwise be cut to 28.
  return name + "-k" + std::to_string(g.classes_per_kind) + "c" + std::to_string(g.currencies) + "x" +
         std::to_string(g.rates_per_month) + "a" + std::to_string(g.max_appraisals) + "s" +
         percent(g.pending_share) + "g" + percent(g.generated_share) + "r" + percent(g.request_share) +
         (g.keys == KeyShape::kMixed ? "m" : "");
}

std::string DatabaseFor(const std::string& dir, const GeneratorOptions& g) {
  const std::string path = dir + "/" + GeneratedName(g) + ".db";
  if (std::filesystem::exists(path)) return path;
  std::unique_ptr<payroll::Database> db;
  payroll::Status s = payroll::OpenSqlite(path + ".tmp", true, &db);
  if (s.ok()) s = payroll::CreateSchema(*db);
  if (s.ok()) s = GeneratePayroll(*db, g);
  // Closes the database before the rename, and before Fail, whose exit would not run this local's
  // destructor.
  db.reset();
  if (!s.ok()) Fail("generating " + path + ": " + s.message());
  std::filesystem::rename(path + ".tmp", path);
  return path;
}

std::string OnDatabase(const std::string& server, const std::string& name) {
  return server + (server.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name;
}

bool Admin(const std::string& server, const std::vector<std::string>& statements) {
  PGconn* conn = PQconnectdb(server.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail("cannot connect to " + server + ": " + PQerrorMessage(conn));
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  bool ok = true;
  for (const std::string& sql : statements) {
    // One PQexec per statement: several in one string would share a transaction, in which CREATE
    // DATABASE and VACUUM refuse to run.
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(conn));
      ok = false;
    }
    PQclear(r);
    if (!ok) break;
  }
  PQfinish(conn);
  return ok;
}

bool ServerHolds(const std::string& server, const std::string& name) {
  PGconn* conn = PQconnectdb(server.c_str());
  const char* values[] = {name.c_str()};
  PGresult* r = PQexecParams(conn, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, values,
                             nullptr, nullptr, 0);
  // A failed connection or query also gives false.
  const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  PQclear(r);
  PQfinish(conn);
  return found;
}

std::string ServerDatabaseFor(const std::string& server, const std::string& file, const GeneratorOptions& g) {
  std::string name = GeneratedName(g);
  // The name goes into SQL unquoted, where "-" is not allowed; being all lower case, it also
  // survives PostgreSQL's case folding and matches datname in ServerHolds.
  for (char& c : name) c = c == '-' ? '_' : c;
  name = "tolvs_bench_" + name;
  if (ServerHolds(server, name)) return name;
  Admin(server, {"DROP DATABASE IF EXISTS " + name + "_tmp", "CREATE DATABASE " + name + "_tmp"});
  const std::string tolvs = (std::filesystem::path(Self()).parent_path() / "tolvs").string();
  std::string out;
  if (Spawn({tolvs, "copy", "--from", file, "--to", OnDatabase(server, name + "_tmp")}, &out) != 0)
    Fail("copying " + file + " to the server failed");
  // Done on the kept database, so that each work copy made from it as a template starts with its
  // statistics.
  Admin(OnDatabase(server, name + "_tmp"), {"VACUUM ANALYZE"});
  Admin(server, {"ALTER DATABASE " + name + "_tmp RENAME TO " + name});
  return name;
}

std::string FreshCopy(const std::string& dir, const std::string& server, const std::string& source) {
  if (server.empty()) {
    const std::string work = dir + "/work.db";
    // SQLite would take a leftover journal or WAL beside work.db as belonging to the new copy.
    for (const char* suffix : {"-wal", "-shm", "-journal", "-tolvs-mode"})
      std::filesystem::remove(work + suffix);
    std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
    return work;
  }
  // FORCE ends sessions still open on the old work copy, which would block the drop. The source
  // must have no sessions either: PostgreSQL refuses to copy a template in use.
  Admin(server, {"DROP DATABASE IF EXISTS tolvs_bench_work WITH (FORCE)",
                 "CREATE DATABASE tolvs_bench_work TEMPLATE " + source});
  return OnDatabase(server, "tolvs_bench_work");
}

}  // namespace tolvs::bench
