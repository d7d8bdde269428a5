// Reading the module's statements, per statement: taking their literals out as parameters (every statement
// of a run goes through it) and deciding whether a shape's rows are fixed by its text (once per shape). The
// statements are the three the engine sends, spelled as it spells them, with the literals its SQL
// formatting service makes of generated keys, one of them holding a quote.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "payroll/backend/literal_params.h"
#include "payroll/backend/plan_free_rows.h"

namespace {

using namespace tolvs;

std::vector<std::string> ModuleStatements() {
  return {
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E00000417' AND  LIB.N_PRESTAMO = 'L000000417' ORDER BY "
      "LIB.FECHA",
      "SELECT * FROM MNDC  WHERE  MNDC.ORIGEN = 'CUR7' ORDER BY MNDC.FECHA",
      " SELECT * FROM DCPT  WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE)  FROM DCPT  WHERE CNSDCP = 'AV3' "
      "AND "
      "CNSMSPS = 'O''BRIEN-0417'                    )  AND CNSDCP = 'AV3' AND CNSMSPS = 'O''BRIEN-0417'",
  };
}

// `placeholder` as the backend passes it: "?" for SQLite, "$" for PostgreSQL.
void ParameterizeModuleStatements(benchmark::State& state, const char* placeholder) {
  const std::vector<std::string> statements = ModuleStatements();
  std::string shape;
  std::vector<std::string> literals;
  for (auto _ : state) {
    for (const std::string& sql : statements) {
      benchmark::DoNotOptimize(payroll::ParameterizeLiterals(sql, placeholder, &shape, &literals));
      benchmark::DoNotOptimize(shape.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(statements.size()));
}
BENCHMARK_CAPTURE(ParameterizeModuleStatements, sqlite, "?");
BENCHMARK_CAPTURE(ParameterizeModuleStatements, postgres, "$");

void RowsFixedByModuleShapes(benchmark::State& state) {
  std::vector<std::string> shapes;
  std::string shape;
  std::vector<std::string> literals;
  for (const std::string& sql : ModuleStatements()) {
    if (payroll::ParameterizeLiterals(sql, "$", &shape, &literals)) shapes.push_back(shape);
  }
  std::vector<std::string> order_by;
  for (auto _ : state) {
    for (const std::string& s : shapes) benchmark::DoNotOptimize(payroll::RowsFixedByText(s, &order_by));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(shapes.size()));
}
BENCHMARK(RowsFixedByModuleShapes);

}  // namespace

BENCHMARK_MAIN();
