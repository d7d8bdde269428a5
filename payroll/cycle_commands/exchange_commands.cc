/*
 * Moves single payroll tables in and out as CSV: import, export, and a template to fill in.
 * AddExchangeCommands registers the three over one shared options object and pairs each with its
 * handler. A handler first resolves the table name, then opens the database if it needs one, and
 * passes the table's description to the library call that does the work.
 */
#include "payroll/cycle_commands/exchange_commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "payroll/exchange/table_export.h"
#include "payroll/exchange/table_import.h"
#include "payroll/exchange/table_names.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

struct ExchangeOptions {
  std::string db, table, file, format = "csv";
  bool replace = false;
};

int Import(const ExchangeOptions& o) {
  // Set by the lookup, and dereferenced only while s is ok. The name is resolved before the
  // database is opened, so a misspelt table fails without a connection.
  const TableSpec* table = nullptr;
  Status s = FindPayrollTable(o.table, &table);
  std::unique_ptr<Database> db;
  if (s.ok()) s = OpenPayroll(o.db, &db);
  ImportCounts counts;
  if (s.ok()) s = ImportTableFile(*db, *table, o.file, o.replace, &counts);
  // One prefix serves a failed lookup, open or import alike, because the import keeps all rows or
  // none.
  if (!s.ok()) return Fail(s.Context("nothing was imported"));
  std::printf("%s: %ld %s added", table->name, counts.added, counts.added == 1 ? "row" : "rows");
  // Printed under --replace even when it is 0; without the flag the line ends after the rows
  // added, as in "TNM: 1 row added".
  if (o.replace) std::printf(", %ld replaced", counts.replaced);
  std::printf("\n");
  return kDone;
}

// Standard output gets the CSV and no summary line, so it can be redirected to a file and imported
// again.
int Export(const ExchangeOptions& o) {
  const TableSpec* table = nullptr;
  Status s = FindPayrollTable(o.table, &table);
  std::unique_ptr<Database> db;
  if (s.ok()) s = OpenPayroll(o.db, &db);
  if (s.ok()) s = ExportTable(*db, *table, std::cout);
  return s.ok() ? kDone : Fail(s);
}

// Needs no database: the table's description alone supplies the columns.
int Template(const ExchangeOptions& o) {
  const TableSpec* table = nullptr;
  Status s = FindPayrollTable(o.table, &table);
  if (s.ok()) s = WriteTemplate(*table, std::cout);
  return s.ok() ? kDone : Fail(s);
}

}  // namespace

std::vector<AddedCommand> AddExchangeCommands(CLI::App& app) {
  auto o = std::make_shared<ExchangeOptions>();
  const std::string table_help = "The payroll table (TNM, CPR, CMP, MSP, ...; docs/columns.md)";

  CLI::App* import = app.add_subcommand("import", "Import a CSV file into a payroll table, all rows or none");
  import->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  import->add_option("--table", o->table, table_help)->required();
  import->add_option("file", o->file, "The CSV file: a header of column names, then one row a line")
      ->required()
      ->type_name("FILE.csv");
  import->add_flag("--replace", o->replace,
                   "Replace a row whose key the table holds, instead of refusing it");

  CLI::App* exp = app.add_subcommand("export", "Print a payroll table as CSV, which tolvs import reads back");
  exp->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  exp->add_option("--table", o->table, table_help)->required();
  // Only csv is accepted, so Export has no format to choose; json, say, is refused at parsing.
  exp->add_option("--format", o->format, "csv")->check(CLI::IsMember({"csv"}))->capture_default_str();

  CLI::App* tmpl = app.add_subcommand("template", "Print a payroll table's CSV header and an example row");
  tmpl->add_option("--table", o->table, table_help)->required();

  // Each callback copies the shared pointer, which keeps the bound options alive after this
  // function returns.
  return {{import, [o] { return Import(*o); }}, {exp, [o] { return Export(*o); }}, {tmpl, [o] {
                                                                                      return Template(*o);
                                                                                    }}};
}

}  // namespace tolvs::payroll
