#include "payroll/mapping/schema.h"

#include <algorithm>
#include <stdexcept>

namespace tolvs::payroll {
namespace {

using K = ColumnKind;

ColumnSpec T(const char* name, int size, const char* meaning, const char* unit, const char* example) {
  return {name, K::Text, size, meaning, unit, example};
}
// Text that is a key or that rows are looked up by: stored without trailing spaces.
ColumnSpec KT(const char* name, int size, const char* meaning, const char* unit, const char* example) {
  return {name, K::Text, size, meaning, unit, example, true};
}
ColumnSpec R(const char* name, const char* meaning, const char* unit, const char* example) {
  return {name, K::Real, 0, meaning, unit, example};
}
ColumnSpec I(const char* name, const char* meaning, const char* unit, const char* example) {
  return {name, K::Integer, 0, meaning, unit, example};
}
ColumnSpec D(const char* name, const char* meaning, const char* example) {
  return {name, K::Date, 0, meaning, "", example};
}

std::string TypeName(const ColumnSpec& c, std::string_view backend) {
  const bool pg = backend == "postgresql";
  switch (c.kind) {
    case K::Text:
      // Byte order, as on SQLite, for keys compared and sorted by the run.
      return pg ? "VARCHAR(" + std::to_string(c.size) + ") COLLATE \"C\"" : "TEXT";
    case K::Real:
      return pg ? "DOUBLE PRECISION" : "REAL";
    case K::Integer:
      return "INTEGER";
    case K::Date:
      return pg ? "DATE" : "TEXT";
    case K::Decimal2:
      return pg ? "NUMERIC(18,2)" : "TEXT";
  }
  return "TEXT";
}

std::string Join(const std::vector<const char*>& names) {
  std::string out;
  for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

}  // namespace

const ColumnSpec* TableSpec::Find(std::string_view column) const {
  for (const ColumnSpec& c : columns) {
    if (column == c.name) return &c;
  }
  return nullptr;
}

const std::vector<TableSpec>& PayrollTables() {
  static const std::vector<TableSpec> tables = {
      {"TNM",
       "Payroll types: one row per type of payroll (monthly, fortnightly, ...).",
       {KT("TIPO_NOMINA", 4, "Payroll type code.", "", "M"),
        R("DIAS_MAX",
          "The most days of a period of this type: in a longer period the days of interest end on day "
          "DIAS_MAX "
          "of the period, a fraction cut toward zero (30.9 counts 30).",
          "days", "30")},
       {"TIPO_NOMINA"},
       {}},
      {"CPR",
       "Payroll periods: the first and last day of each period of a payroll type.",
       {KT("TIPO_NOMINA", 4, "Payroll type (TNM.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the period.", "year", "2024"), I("MES", "Month of the period.", "1 to 12", "3"),
        D("F_INI", "First day of the period.", "2024-03-01"),
        D("F_FIN",
          "Last day of the period. Interest is due when MSP.F_ULT_INT + MSP.PER_I is not later than this "
          "day, two "
          "days more when it is 28 February and one when it is 29 February; with MSP.BASE_DIAS J its year "
          "gives "
          "the days of the interest year.",
          "2024-03-31")},
       {"TIPO_NOMINA", "ANO", "MES"},
       {}},
      {"CMP",
       "Loan classes: the payroll concepts a class posts under and its late-interest terms.",
       {KT("CLASE_PRE", 4, "Loan class code.", "", "VIV"),
        KT("CPTO_K", 10,
           "Payroll concept of the capital part of the installment; blank: no capital entry. The loan's SLD "
           "row "
           "under this concept gives its balances.",
           "", "K01"),
        KT("CPTO_I", 10, "Payroll concept of interest; blank: no interest is computed.", "", "I01"),
        R("SALDO_EXCLUIDO",
          "Amount taken off the loan's balance (SLD.SALDO) before interest is charged, the result rounded to "
          "a "
          "whole unit; not under generation type C (VSV MSP:GenNomina).",
          "currency units", "50000"),
        KT("CPTO_S", 10,
           "Payroll concept of insurance; blank: no insurance. Its CPTVAR variables give the insurance "
           "factors "
           "and the appraisal codes.",
           "", "S01"),
        R("VALOR_MIN_SEG",
          "A loan whose principal (MSP.VALOR) is below this carries no computed insurance; one equal to it "
          "is "
          "insured. A fixed MSP.VLR_SEGURO is charged whatever this holds.",
          "currency units", "1000000"),
        KT("CPTO_IM", 10,
           "Payroll concept of late interest. Late interest above 0 is posted even when this is blank, as an "
           "entry without a concept.",
           "", "M01"),
        T("TIPINT_IM", 10,
          "Late-interest rate type. Moneda (letter case and trailing spaces aside; a leading space counts) "
          "takes "
          "the rate of MONEDAINTM from MNDC for the payroll month, adds PUNTOS_IM when SUMA_PUNTOS is S, and "
          "converts it as a quarterly rate charged in advance into a monthly-compounded yearly rate: "
          "(1 - i/400)^-4 = (1 + j/1200)^12. Any other value: TASA_IM, unchanged.",
          "Moneda, or anything else", "Moneda"),
        T("SUMA_PUNTOS", 4,
          "S (either letter case, trailing spaces aside): add PUNTOS_IM to the MNDC rate. Only on the Moneda "
          "path, and only to a rate above 0.",
          "S, or anything else", "S"),
        R("PUNTOS_IM", "Spread points added to the MNDC rate when SUMA_PUNTOS is S.", "percent per year",
          "2"),
        R("TASA_IM",
          "Late-interest rate of the class, when TIPINT_IM is not Moneda. Late interest is SLD.SALDO_MORA x "
          "f x "
          "f, with f the rate / 1200 rounded to 6 places.",
          "percent per year", "24"),
        KT("MONEDAINTM", 10,
           "Currency or index code (MNDC.ORIGEN) whose rate applies under TIPINT_IM Moneda.", "", "UVR")},
       {"CLASE_PRE"},
       {}},
      {"MSP",
       "Loans: one row per employee loan. A run processes the loans of a payroll type in N_PRESTAMO order "
       "and "
       "stores a generated installment in CUOTA.",
       {KT("N_PRESTAMO", 20, "Loan number.", "", "P-0001"),
        KT("EMPLEADO", 30,
           "Employee identifier. The loan's entries carry it; with N_PRESTAMO it selects the loan's LIB "
           "rows.",
           "", "E-1001"),
        KT("CLASE_PRE", 4, "Loan class (CMP.CLASE_PRE).", "", "VIV"),
        KT("TIPO_NOMINA", 4, "Payroll type (TNM.TIPO_NOMINA) whose runs process the loan.", "", "M"),
        D("F_INICIO", "Start date of the loan; interest counts from it while F_ULT_INT is empty.",
          "2022-03-01"),
        R("VALOR",
          "Principal. A generated installment rests on it (on SLD.SALDO under generation type C); it is "
          "compared "
          "with CMP.VALOR_MIN_SEG.",
          "currency units", "120000000"),
        I("PLAZO",
          "Term of the loan. (PLAZO - TRANSCURRIDO) / AMORTIZACION is the count of installments still to pay "
          "when "
          "the installment is generated, a fraction kept (10 / 4 is 2.5) and 0 counted as 1.",
          "days", "5400"),
        I("AMORTIZACION",
          "Length of one amortization period, the installment's period; insurance is charged for this many "
          "days "
          "each period.",
          "days", "30"),
        T("MODO_INT", 4,
          "Interest mode, compared as stored (letter case counts). A: simple interest on the balance for the "
          "days "
          "of interest. V: the same interest, less ROUND((installment - interest) x the period's interest "
          "fraction), a whole unit, with its sign (an installment below the interest raises it); not under "
          "generation type C, and only when the installment, capped at balance plus interest, is above 0. "
          "Any "
          "other value, a or v included: no interest. Interest needs CMP.CPTO_I too.",
          "A or V", "A"),
        R("I", "Interest rate.", "percent per year", "12"),
        I("PER_I",
          "Interest period: interest is due in a period when F_ULT_INT + PER_I is not later than the "
          "period's "
          "end (see CPR.F_FIN); the installment's rate is I x PER_I / (days of the year x 100). 0: the "
          "period's "
          "days (capped by TNM.DIAS_MAX) for the run, not stored. Under generation type C, the days of "
          "interest "
          "of every period.",
          "days", "30"),
        I("TRANSCURRIDO", "Part of the term already run, in the unit of PLAZO.", "days", "720"),
        D("F_ULT_INT",
          "Day up to which interest was last charged; empty: F_INICIO. The days of interest of a period run "
          "from "
          "it to the period's last day (or its last day within TNM.DIAS_MAX).",
          "2024-02-29"),
        R("CUOTA",
          "Installment. 0 or less (or MAM.GEN_CUOTA G): the run generates it, the level annuity over the "
          "installments still to pay (see PLAZO, PER_I) rounded to a whole unit, and stores it here; "
          "`simulate` "
          "stores nothing.",
          "currency units", "1440192"),
        T("BASE_DIAS", 4,
          "Day count, compared as stored (letter case counts). J: a 365-day year for the installment's rate "
          "and "
          "the insurance rates, and for interest the days of the calendar year of the period's last day (366 "
          "in "
          "a leap year; 365 under generation type C). Any other value, j included: 360.",
          "J, or anything else", "N"),
        T("CUOTAS_AJUSTE", 10,
          "A number as text: under generation type C, installments taken off the count when the installment "
          "is "
          "generated. Text that is not a number reads as 0.",
          "installments", "0"),
        KT("GARANTIA", 10,
           "Guarantee code: the CPTVAR variable CAVA followed by it (CAVAH for H, CAVA for blank) of the "
           "class's "
           "insurance concept holds the loan's appraisal code.",
           "", "H"),
        R("VLR_SEGURO",
          "Fixed insurance installment: above 0, posted exactly as stored, whatever CMP.VALOR_MIN_SEG says; "
          "0 or "
          "less: the insurance is computed.",
          "currency units", "85000.5")},
       {"N_PRESTAMO"},
       {{"TIPO_NOMINA", "N_PRESTAMO"}}},
      {"MAM",
       "Loan requests; a loan without a row reads as blank.",
       {KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0009"),
        T("GEN_CUOTA", 4,
          "G (either letter case, trailing spaces aside; a leading space counts): the run generates the "
          "installment again, even when MSP.CUOTA is above 0.",
          "G, or anything else", "G")},
       {"N_PRESTAMO"},
       {}},
      {"LIB",
       "Pending amounts of a loan: the capital part is cut so that capital plus pending amounts stay within "
       "the "
       "balance.",
       {KT("EMPLEADO", 30, "Employee (MSP.EMPLEADO).", "", "E-1003"),
        KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0003"),
        D("FECHA", "Date of the pending amount; rows are added in date order.", "2024-01-15"),
        R("VALOR", "Amount; a row counts only when it is above 0.", "currency units", "4500000"),
        R("APLICADO", "Part already applied: a counted row adds VALOR - APLICADO, with its sign.",
          "currency units", "500000"),
        T("REFERENCIA", 30,
          "Reference of the pending amount. A blank one (empty, only spaces, or starting with a byte below a "
          "space) leaves the row out, whatever its amounts.",
          "", "EMB-2024-01")},
       {},
       {{"EMPLEADO", "N_PRESTAMO", "FECHA"}}},
      {"MNDC",
       "Rates of currencies and indexes by date, for late interest under CMP.TIPINT_IM Moneda.",
       {KT("ORIGEN", 10, "Currency or index code (CMP.MONEDAINTM).", "", "UVR"),
        D("FECHA",
          "Date of the rate. The earliest row of the payroll month gives the month's rate; a month without a "
          "row "
          "gives no late interest (an earlier month's rate is not carried forward).",
          "2024-03-01"),
        R("TASA", "Rate, read as a quarterly rate charged in advance (see CMP.TIPINT_IM).",
          "percent per year", "8.5"),
        R("TASA_PROY", "Projected rate; no run reads it.", "percent per year", "8.7")},
       {},
       {{"ORIGEN", "FECHA"}}},
      {"DCPT",
       "Appraisals of collateral, for the property part of the insurance.",
       {KT("CNSDCP", 20,
           "Appraisal code, matched with the loan's: the value of the CPTVAR variable CAVA + MSP.GARANTIA of "
           "the "
           "class's insurance concept, cut to 20 bytes.",
           "", "HIPOTECA"),
        KT("CNSMSPS", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0001"),
        D("FCH_TRAMITE", "Date of the appraisal: the row of the latest date of the code and loan is used.",
          "2023-08-01"),
        {"VALOR_AVALUO", K::Decimal2, 0,
         "Appraised value, exact. The property part is the Fct_Seg_Inm daily rate x this x MSP.AMORTIZACION.",
         "currency units, 2 decimal places", "165400000.50"}},
       {},
       {{"CNSDCP", "CNSMSPS", "FCH_TRAMITE"}}},
      {"VSV",
       "System variables. The module reads three, by NOMBRE (letter case counts); an empty VALOR, or no row, "
       "reads as the variable's default.",
       {KT("NOMBRE", 40, "Variable name.", "MSP:GenNomina, MSP:DEBUGTOLVU, MSPDEBUGINT", "MSP:GenNomina"),
        T("VALOR", 100,
          "Value. MSP:GenNomina (default N), its first 4 bytes: C (either letter case, trailing spaces "
          "aside) is "
          "generation type C: the installment rests on SLD.SALDO with MSP.CUOTAS_AJUSTE taken off the count, "
          "interest is charged every period for MSP.PER_I days on SLD.SALDO as it is, MSP.BASE_DIAS J counts "
          "365, and interest mode V gets no correction. MSP:DEBUGTOLVU (default 0): a number; when the low 8 "
          "bits of its "
          "whole part are not 0 the run writes its trace lines (1 on; 0, blank, text that is not a number, "
          "or "
          "256 off); the insurance lines are written whatever it holds. MSPDEBUGINT (default 0), its first 4 "
          "bytes: S (either letter case) writes the interest line \"Intereses No Generados\" of a loan whose "
          "period carries no interest, even with the trace off.",
          "", "N"),
        T("DESCRIPCION", 100, "Description, for people; the run does not read it.", "",
          "Tipo de Generacion a Nomina"),
        T("TIPO", 40, "Value type, for people; the run does not read it.", "Alfanumerica, Numerica",
          "Alfanumerica")},
       {"NOMBRE"},
       {}},
      {"CPTVAR",
       "Variables of a payroll concept: the insurance factors and appraisal codes of an insurance concept "
       "(CMP.CPTO_S).",
       {KT("CONCEPTO", 10, "Concept code as the class stores it (CMP.CPTO_S), not cut to 4 bytes.", "",
           "S01"),
        KT("VARIABLE", 40, "Variable name (letter case counts).",
           "Fct_Seg_Vida, Fct_Seg_Inm, CAVA + MSP.GARANTIA", "Fct_Seg_Vida"),
        T("VALOR", 100,
          "Value. Fct_Seg_Vida: life-insurance factor per 1000 currency units a year; the daily rate, factor "
          "/ "
          "(360 or 365 x 1000) kept to 8 decimal places, x SLD.SALDO x MSP.AMORTIZACION is the life part. "
          "Fct_Seg_Inm: property factor per 1000 a year, its daily rate x DCPT.VALOR_AVALUO x "
          "MSP.AMORTIZACION "
          "the property part. A factor that is not a number reads as 0; the insurance is the two parts "
          "added, "
          "rounded to a whole unit. CAVA + MSP.GARANTIA: the loan's appraisal code (DCPT.CNSDCP), cut to 20 "
          "bytes.",
          "", "3")},
       {"CONCEPTO", "VARIABLE"},
       {}},
      {"SLD",
       "Balances of a loan under its capital concept.",
       {KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0002"),
        KT("CONCEPTO", 10, "Capital concept as the class stores it (CMP.CPTO_K), not cut to 4 bytes.", "",
           "K01"),
        R("SALDO",
          "Outstanding balance: it caps the capital part and bears the interest and the life insurance; the "
          "principal of a generated installment under generation type C. No row: 0.",
          "currency units", "79800000"),
        R("SALDO_MORA",
          "Overdue part, on which late interest is charged: SALDO_MORA x f x f, with f the late-interest "
          "rate / "
          "1200 rounded to 6 places (see CMP.TASA_IM), not rounded further. 0 or less: no late interest.",
          "currency units", "1500000")},
       {"N_PRESTAMO", "CONCEPTO"},
       {}},
      {"TAB_N",
       "Payroll entries written by a run: for each loan up to four, in the order interest, capital, "
       "insurance, "
       "late interest. A rerun of a period replaces them.",
       {T("TIPO_NOMINA", 4, "Payroll type of the period.", "", "M"),
        I("ANO", "Year of the period.", "year", "2024"), I("MES", "Month of the period.", "1 to 12", "3"),
        I("SECUENCIA",
          "Number of the entry within the type's period, from 1, in loan order; a run of some loans "
          "continues after the period's last.",
          "", "1"),
        T("EMPLEADO", 30, "Employee of the loan.", "", "E-1001"),
        T("N_PRESTAMO", 20, "Loan number.", "", "P-0001"),
        T("CONCEPTO", 10,
          "Concept as the module posts it: the class's code cut to its first 4 bytes, so at most 4 bytes "
          "whatever the class stores; empty for late interest under a blank CMP.CPTO_IM.",
          "", "I01"),
        R("VALOR", "Amount, as computed (late interest keeps its decimals).", "currency units", "985000")},
       {"TIPO_NOMINA", "ANO", "MES", "SECUENCIA"},
       {}},
      {"CIE",
       "Closed periods: one row per payroll type and period that `tolvs close` applied to the loans. A run "
       "refuses a closed period; `tolvs reopen` undoes the close from CIE_VAL and removes the row.",
       {T("TIPO_NOMINA", 4, "Payroll type of the closed period (TNM.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the closed period.", "year", "2024"),
        I("MES", "Month of the closed period.", "1 to 12", "3"),
        T("F_CIERRE", 20, "When the period was closed, in UTC.", "ISO 8601 time", "2024-04-02T17:45:10Z"),
        I("PRESTAMOS", "Loans with entries of the type's period that the close went through.", "loans",
          "412"),
        I("ENTRADAS", "Entries of the type's period (TAB_N rows) when it was closed.", "entries", "1530"),
        R("CAPITAL", "Capital applied: the sum of the loans' capital entries taken off their SLD.SALDO.",
          "currency units", "48210000")},
       {"TIPO_NOMINA", "ANO", "MES"},
       {}},
      {"CIE_VAL",
       "The values a close changed, each with the value it held before, so that a reopen puts every one "
       "back exactly.",
       {T("TIPO_NOMINA", 4, "Payroll type of the closed period (CIE.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the closed period.", "year", "2024"),
        I("MES", "Month of the closed period.", "1 to 12", "3"),
        I("SECUENCIA",
          "Number of the change within the close, from 1; a reopen restores them from the last to the first.",
          "", "1"),
        T("TABLA", 10, "Table of the changed value.", "SLD, MSP or MAM", "SLD"),
        T("N_PRESTAMO", 20, "Loan whose row changed: the key of MSP and MAM, with CONCEPTO the key of SLD.",
          "", "P-0001"),
        T("CONCEPTO", 10, "SLD.CONCEPTO of a changed balance; blank for MSP and MAM.", "", "K01"),
        T("COLUMNA", 40, "Column of the changed value.", "SALDO, TRANSCURRIDO, F_ULT_INT or GEN_CUOTA",
          "SALDO"),
        T("ANTES", 40,
          "The value before the close, as text: a real in the shortest form that reads back as the same "
          "double, an integer in digits, a date as YYYY-MM-DD, text as stored; NULL when it was NULL.",
          "", "79800000.25"),
        T("DESPUES", 40,
          "The value the close left, written as ANTES is. A reopen refuses to restore a row that holds "
          "another value now.",
          "", "78359808.25")},
       {"TIPO_NOMINA", "ANO", "MES", "SECUENCIA"},
       {}},
  };
  return tables;
}

const TableSpec& PayrollTable(std::string_view name) {
  for (const TableSpec& t : PayrollTables()) {
    if (name == t.name) return t;
  }
  throw std::logic_error("no payroll table " + std::string(name));
}

bool AddedByClose(std::string_view table) { return table == "CIE" || table == "CIE_VAL"; }

std::vector<std::string> TableStatements(const TableSpec& t, std::string_view backend) {
  std::vector<std::string> out;
  {
    std::string sql = "CREATE TABLE " + std::string(t.name) + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnSpec& c = t.columns[i];
      const bool key = std::find_if(t.key.begin(), t.key.end(), [&](const char* k) {
                         return std::string_view(k) == c.name;
                       }) != t.key.end();
      sql += (i ? ", " : "") + std::string(c.name) + " " + TypeName(c, backend) + (key ? " NOT NULL" : "");
      // VARCHAR(n) counts characters; the host counts bytes, trailing spaces aside.
      if (c.kind == K::Text && backend == "postgresql") {
        sql += " CONSTRAINT " + std::string(t.name) + "_" + c.name + "_BYTES CHECK (octet_length(rtrim(" +
               c.name + ", ' ')) <= " + std::to_string(c.size) + ")";
      }
    }
    if (!t.key.empty()) sql += ", PRIMARY KEY (" + Join(t.key) + ")";
    out.push_back(sql + ")");
    int n = 0;
    for (const auto& index : t.indexes) {
      out.push_back("CREATE INDEX " + std::string(t.name) + "_I" + std::to_string(++n) + " ON " + t.name +
                    " (" + Join(index) + ")");
    }
  }
  return out;
}

std::vector<std::string> SchemaStatements(std::string_view backend) {
  std::vector<std::string> out;
  for (const TableSpec& t : PayrollTables()) {
    for (std::string& sql : TableStatements(t, backend)) out.push_back(std::move(sql));
  }
  return out;
}

Status CreateSchema(Database& db) {
  TOLVS_RETURN_IF_ERROR(db.Begin(false));
  for (const std::string& sql : SchemaStatements(db.Backend())) {
    Status s = db.Execute(sql);
    if (!s.ok()) {
      db.Rollback();
      return s;
    }
  }
  return db.Commit();
}

Status CheckSchema(Database& db) {
  std::vector<std::string> columns;
  for (const TableSpec& t : PayrollTables()) {
    TOLVS_RETURN_IF_ERROR(db.TableColumns(t.name, &columns));
    if (columns.empty() && AddedByClose(t.name)) continue;
    if (columns.empty())
      return Status::Error("not a payroll database: it has no table " + std::string(t.name));
    for (const ColumnSpec& c : t.columns) {
      if (std::find(columns.begin(), columns.end(), c.name) == columns.end()) {
        return Status::Error("not a payroll database: table " + std::string(t.name) + " has no column " +
                             c.name);
      }
    }
  }
  return Status::Ok();
}

Status CreateCloseTables(Database& db) {
  std::vector<std::string> columns;
  for (const TableSpec& t : PayrollTables()) {
    if (!AddedByClose(t.name)) continue;
    TOLVS_RETURN_IF_ERROR(db.TableColumns(t.name, &columns));
    if (!columns.empty()) continue;
    for (const std::string& sql : TableStatements(t, db.Backend()))
      TOLVS_RETURN_IF_ERROR(db.Execute(sql).Context("creating table " + std::string(t.name)));
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
