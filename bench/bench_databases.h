// The databases tolvs-bench measures on: generated payrolls kept as SQLite files for reuse, their copies on
// a PostgreSQL server, and the fresh copy of one that each run gets.
#ifndef TOLVS_BENCH_BENCH_DATABASES_H_
#define TOLVS_BENCH_BENCH_DATABASES_H_

#include <string>
#include <vector>

#include "testsupport/payroll_generator.h"

namespace tolvs::bench {

// The name that tells generated payrolls apart: loans, months of rates and most pending amounts, as in
// "payroll-10000-h240-p5"; a shape other than the default's adds its knobs, as in
// "payroll-10000-h240-p5-k8c24x4a4s50g50r30m": classes a kind, currencies x rates a month, most appraisals,
// percent of loans with pending amounts, without an installment and with a request, and m for mixed keys.
std::string GeneratedName(const GeneratorOptions& g);

// The SQLite file of the generated payroll in `dir`, generated the first time (into a ".tmp" file that is
// renamed when complete, so an interrupted generation is not reused). Fails when generating fails.
std::string DatabaseFor(const std::string& dir, const GeneratorOptions& g);

// The server's URI for its database `name`.
std::string OnDatabase(const std::string& server, const std::string& name);

// Runs statements on a database of the server, stopping at the first that fails; false when one fails (its
// message on stderr). Fails when it cannot connect.
bool Admin(const std::string& server, const std::vector<std::string>& statements);

// Whether the server has a database `name`.
bool ServerHolds(const std::string& server, const std::string& name);

// The generated payroll as a database of the server, copied from `file` by `tolvs copy` (the program beside
// this one) the first time; an unfinished copy is dropped and made again. Its name, "tolvs_bench_" and the
// generated name.
std::string ServerDatabaseFor(const std::string& server, const std::string& file, const GeneratorOptions& g);

// A fresh copy of the generated payroll to run on: its location. Without a server, `source` is a file and the
// copy is `dir`/work.db; with one, `source` is a database of it and the copy is its tolvs_bench_work.
std::string FreshCopy(const std::string& dir, const std::string& server, const std::string& source);

}  // namespace tolvs::bench

#endif  // TOLVS_BENCH_BENCH_DATABASES_H_
