// Payroll tables in and out as CSV through `tolvs export`, `tolvs import` and `tolvs template`, on SQLite and
// PostgreSQL: a whole payroll goes out and comes back to the same rows and the same run, and a file with one
// bad value is refused, naming where, with nothing of it stored.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "payroll/backend/database.h"
#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Value;

class ExchangeTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  ExchangeTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  std::string Db() const { return "'" + location_ + "'"; }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// "a\nb\n" as "a\r\nb\r\n", with a byte-order mark in front: a spreadsheet's "CSV UTF-8".
std::string AsSpreadsheetSaves(const std::string& text) {
  std::string out = "\xEF\xBB\xBF";
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Every table of the demo exported and imported into an empty database (MSP saved as a spreadsheet saves
// it) holds the same rows, and runs March to the same entries.
TEST_P(ExchangeTest, ADemoExportedAndImportedRunsMarchToTheSameEntries) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  std::string out;
  for (const payroll::TableSpec& t : payroll::PayrollTables()) {
    const std::string file = File(std::string(t.name) + ".csv");
    ASSERT_EQ(Tolvs("export --db " + Db() + " --table " + t.name + " > " + file, &out), 0) << t.name;
  }
  Write("MSP.csv", AsSpreadsheetSaves(Read("MSP.csv")));
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  const std::vector<std::string> entries = Entries(*db, 2024, 3);
  ASSERT_FALSE(entries.empty());
  db.reset();

  db = NewDatabase(false);
  for (const payroll::TableSpec& t : payroll::PayrollTables()) {
    EXPECT_EQ(
        Tolvs("import --db " + Db() + " --table " + t.name + " " + File(std::string(t.name) + ".csv"), &out),
        0)
        << out;
  }
  EXPECT_EQ(Content(*db), before);
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  EXPECT_EQ(Entries(*db, 2024, 3), entries);
}

// One bad value (or a bad header, or a row already held) refuses the whole file with exit 1, the message
// naming the line, the column and the value; the rows before it are not stored either.
TEST_P(ExchangeTest, ABadRowRefusesTheFileNamingWhereAndImportsNothing) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  const std::string lib_header = "EMPLEADO,N_PRESTAMO,FECHA,VALOR,APLICADO,REFERENCIA\n";
  const std::string lib_good = "E-1001,P-0001,2024-04-01,1000,0,R-1\n";
  struct Case {
    std::string table, csv, message;
  };
  const Case cases[] = {
      {"LIB", lib_header + lib_good + "E-1001,P-0001,2024-02-30,1000,0,R-2\n",
       "line 3, column FECHA: LIB.FECHA holds '2024-02-30', which is not a date (YYYY-MM-DD)"},
      {"LIB", lib_header + lib_good + "E-1001,P-0001,01/04/2024,1000,0,R-2\n",
       "line 3, column FECHA: LIB.FECHA holds '01/04/2024'"},
      {"LIB", lib_header + lib_good + "E-1001,P-0001,2024-04-01,1.000,00,0,R-2\n",
       "line 3: 7 fields, where the header has 6"},
      {"LIB", lib_header + "E-1001,P-0001,2024-04-01,12a,0,R-2\n",
       "line 2, column VALOR: LIB.VALOR holds '12a', which is not a number"},
      {"LIB", lib_header + "E-1001 ,P-0001,2024-04-01,1,0,R-2\n",
       "line 2, column EMPLEADO: LIB.EMPLEADO holds 'E-1001 ', which ends in 1 space"},
      {"LIB",
       lib_header + "E-1001,P-0001,2024-04-01,1,0,\"" + std::string(15, 'n') + "ñ" + std::string(14, 'n') +
           "\"\n",
       "LIB.REFERENCIA holds 'nnnnnnnnnnnnnnnñnnnnnnnnnnnnnn', which is 31 bytes long (30 characters)"},
      {"MSP", "N_PRESTAMO,PLAZO\nP-0100,360.5\n",
       "line 2, column PLAZO: MSP.PLAZO holds '360.5', which is not a whole number"},
      {"DCPT", "CNSDCP,CNSMSPS,FCH_TRAMITE,VALOR_AVALUO\nH,P-0001,2024-01-01,10.125\n",
       "DCPT.VALOR_AVALUO holds '10.125', which has more than 2 decimal places"},
      {"LIB", "EMPLEADO,N_PRESTAMO,FECHAS\n", "line 1 (the header): 'FECHAS' is not a column of LIB"},
      {"MSP", "EMPLEADO,VALOR\nE-1,100\n", "the key column N_PRESTAMO of MSP is missing"},
      {"MSP", "N_PRESTAMO,VALOR\nP-0100,1\nP-0101,1\nP-0100,2\n",
       "line 4: the row N_PRESTAMO 'P-0100' is on line 2 too"},
      {"MSP", "N_PRESTAMO,VALOR\nP-0100,1\nP-0001,2\n",
       "line 3: MSP already holds the row N_PRESTAMO 'P-0001'; --replace replaces it"},
      {"CPR", "TIPO_NOMINA,ANO,MES\nM,2025,\n", "line 2, column MES: the key column of CPR needs a value"},
      {"CPR", "TIPO_NOMINA,ANO,MES,F_INI,F_FIN\nM,2025,1,2025-01-31,2025-01-01\n",
       "line 2: column F_FIN: the period's last day '2025-01-01' is before its first day F_INI '2025-01-31'"},
      {"LIB", lib_header + lib_good + "E-1001,P-0001,2024-04-01,1,0,\"R-2\n",
       "line 3: a quoted field is not closed by a double quote"},
      {"LIB", lib_header + lib_good + "E-1001,P-0001,2024-04-01,1,0,R\xe9\n",
       "line 3: the file is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    Write("in.csv", c.csv);
    std::string out;
    EXPECT_EQ(Tolvs("import --db " + Db() + " --table " + c.table + " " + File("in.csv"), &out), 1) << c.csv;
    EXPECT_EQ(out.rfind("tolvs: error: nothing was imported: " + File("in.csv") + ": ", 0), 0) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.csv << "\n" << out;
  }
  EXPECT_EQ(Content(*db), before);
  // A table name is found in the schema, never put into a statement as given.
  std::string out;
  EXPECT_EQ(Tolvs("export --db " + Db() + " --table 'MSP; DROP TABLE MSP'", &out), 1);
  EXPECT_EQ(
      out,
      "tolvs: error: there is no payroll table 'MSP; DROP TABLE MSP'; the tables are TNM, CPR, "
      "CMP, MSP, MAM, LIB, MNDC, DCPT, VSV, CPTVAR, SLD, TAB_N, CIE, CIE_VAL, LIQ_PRE, LIQ_VAL, NETO, APLZ, "
      "LIQ_FALTA\n");
  EXPECT_EQ(Content(*db), before);
}

// RFC 4180 both ways: quoted commas, doubled quotes and line breaks read back as stored; an unquoted empty
// cell is NULL and a quoted one empty text; columns come in any order and letter case; --replace replaces a
// held row by its key and adds the rest.
TEST_P(ExchangeTest, QuotedFieldsEmptyCellsAndReplace) {
  auto db = NewDatabase(true);
  Write("vsv.csv",
        "valor,Nombre,TIPO\n"
        "\"a, \"\"b\"\"\nc\",X:ONE,\n"
        "\"\",X:TWO,\"\"\n"
        "S,MSP:GenNomina,Alfanumerica\n");
  std::string out;
  EXPECT_EQ(Tolvs("import --db " + Db() + " --table VSV " + File("vsv.csv"), &out), 1) << out;
  EXPECT_EQ(Tolvs("import --db " + Db() + " --table VSV --replace " + File("vsv.csv"), &out), 0) << out;
  EXPECT_EQ(out, "VSV: 2 rows added, 1 replaced\n");
  bool found = false;
  std::vector<Value> row;
  ASSERT_TRUE(payroll::QueryRow(*db, "SELECT VALOR, TIPO, DESCRIPCION FROM VSV WHERE NOMBRE = 'X:ONE'", {},
                                &found, &row)
                  .ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row[0].text, "a, \"b\"\nc");
  EXPECT_TRUE(row[1].is_null());
  EXPECT_TRUE(row[2].is_null());
  ASSERT_TRUE(
      payroll::QueryRow(*db, "SELECT VALOR, TIPO FROM VSV WHERE NOMBRE = 'X:TWO'", {}, &found, &row).ok());
  EXPECT_EQ(row[0].kind, Value::Kind::Text);
  EXPECT_EQ(row[0].text, "");
  EXPECT_EQ(row[1].text, "");
  ASSERT_TRUE(payroll::QueryRow(*db, "SELECT VALOR, DESCRIPCION FROM VSV WHERE NOMBRE = 'MSP:GenNomina'", {},
                                &found, &row)
                  .ok());
  EXPECT_EQ(row[0].text, "S");
  EXPECT_TRUE(row[1].is_null());  // a column the file leaves out is NULL in the replaced row too
  EXPECT_EQ(Tolvs("export --db " + Db() + " --table VSV > " + File("out.csv"), &out), 0);
  const std::string exported = Read("out.csv");
  EXPECT_NE(exported.find("X:ONE,\"a, \"\"b\"\"\nc\",,\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("X:TWO,\"\",,\"\"\n"), std::string::npos) << exported;
}

// The template of every table is its header and an example row that imports as it is.
TEST_P(ExchangeTest, EachTemplateImportsIntoAnEmptyDatabase) {
  auto db = NewDatabase(false);
  for (const payroll::TableSpec& t : payroll::PayrollTables()) {
    std::string out;
    ASSERT_EQ(Tolvs("template --table " + std::string(t.name) + " > " + File("t.csv"), &out), 0);
    std::string header;
    for (const payroll::ColumnSpec& c : t.columns)
      header += (header.empty() ? "" : ",") + std::string(c.name);
    const std::string text = Read("t.csv");
    EXPECT_EQ(text.substr(0, text.find('\n')), header);
    EXPECT_EQ(Tolvs("import --db " + Db() + " --table " + t.name + " " + File("t.csv"), &out), 0) << out;
    EXPECT_EQ(out, std::string(t.name) + ": 1 row added\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ExchangeTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
