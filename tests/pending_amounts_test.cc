// PendingAmountsTotal: the statement, the rows that count, and a failed statement.
#include <gtest/gtest.h>

#include "engine/deduction_run.h"
#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

// Drives PendingAmountsTotal against a scripted host: a test fills lib_rows, calls the method,
// then reads the recorded calls and VlrPend. The host is declared before the run, so it is
// constructed first and destroyed last. The employee carries a quote so that the built statement
// has something to escape.
struct PendingFixture : ::testing::Test {
  testing::BoundScriptedHost host;
  DeductionRun run;
  PendingFixture() {
    run.Obtain();
    host.msp.N_PRESTAMO = "L-7";
    host.msp.EMPLEADO = "O'Neil";
  }
  void Add(Amount valor, Amount aplicado, const char* referencia = "R1") {
    LibRow row;
    row.Valor = valor;
    row.Aplicado = aplicado;
    row.Referencia = referencia;
    host.lib_rows.push_back(row);
  }
};

// FNSQLFMT receives the raw O'Neil, while the statement holds the doubled quote. The employee is
// formatted before the loan, the same order as in the WHERE clause.
TEST_F(PendingFixture, TheStatementAsBuilt) {
  run.PendingAmountsTotal();
  EXPECT_EQ(host.CallsTo("FNSQLFMT"), (std::vector<std::string>{"FNSQLFMT(O'Neil)", "FNSQLFMT(L-7)"}));
  EXPECT_EQ(
      host.CallsTo("PassThrough"),
      std::vector<std::string>{"PassThrough(LIB,Select * from LIB  WHERE  LIB.EMPLEADO = 'O''Neil' AND  "
                               "LIB.N_PRESTAMO = 'L-7' ORDER BY LIB.FECHA)"});
  EXPECT_EQ(
      run.LOC_SQL->view(),
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'O''Neil' AND  LIB.N_PRESTAMO = 'L-7' ORDER BY LIB.FECHA");
}

// A row with a reference and a value above 0 adds value less applied. In the last case {0, -10}
// would add 10 and {-5, 0} would take off 5 if they counted, so 20 shows both were skipped.
TEST_F(PendingFixture, RowsThatCount) {
  struct Row {
    const char* name;
    std::vector<std::tuple<Amount, Amount, const char*>> rows;
    Amount expected;
  };
  const std::vector<Row> cases = {
      {"no rows", {}, 0},
      {"100 less 30 applied", {{100, 30, "R"}}, 70},
      {"applied above the value lowers the total", {{100, 130, "R"}}, -30},
      {"two rows of 50 and 20", {{50, 0, "R"}, {20, 0, "R"}}, 70},
      {"blank reference does not count", {{50, 0, ""}, {20, 0, "R"}}, 20},
      {"value 0 or less does not count", {{0, -10, "R"}, {-5, 0, "R"}, {20, 0, "R"}}, 20},
  };
  for (const Row& c : cases) {
    host.lib_rows.clear();
    for (const auto& [valor, aplicado, referencia] : c.rows) Add(valor, aplicado, referencia);
    // The cases share one run, so the total of the case before must not carry over.
    run.VlrPend = 0;
    run.PendingAmountsTotal();
    EXPECT_EQ(run.VlrPend, c.expected) << c.name;
  }
}

TEST_F(PendingFixture, AFailedStatementStopsAndOnContinueGoesToTheClipboard) {
  host.fail_statement[Table::LIB] = {"Error de archivo", "no such column: LIB.FECHA"};
  // This row would count as 100 if it were read.
  Add(100, 0);
  run.VlrPend = 5;
  run.PendingAmountsTotal();
  EXPECT_EQ(host.stops, std::vector<std::string>{"Error de archivo LIB  no such column: LIB.FECHA"});
  EXPECT_EQ(host.clipboard, std::vector<std::string>{std::string(run.LOC_SQL->view())});
  EXPECT_EQ(run.VlrPend, 5);  // the read loop delivered no row

  // Ending the run at the stop throws before the statement is copied. The clipboard is cleared
  // first because the earlier call left its statement there.
  host.continue_at_stop = false;
  host.clipboard.clear();
  EXPECT_THROW(run.PendingAmountsTotal(), testing::RunEndedByUser);
  EXPECT_TRUE(host.clipboard.empty());
}

}  // namespace
}  // namespace tolvs
