/*
 * Builds the SQL that joins loans to their request and balance, and turns the rows that come back
 * into LoanRow values. LoanSelect, LoanQuery and LoanParams depend on each other: the column
 * aliases, the number of times the bound is repeated and the order of the parameters must agree.
 * ReadQuery runs such a query and passes its cursor to ReadLoans, which finds the columns by name,
 * while ReadKeys takes the key by position.
 */
#include "payroll/loan_reads/loan_rows.h"

#include <memory>
#include <optional>

#include "host/text.h"
#include "payroll/backend/committed_reads.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// The columns joined to MSP, named apart from MSP's own so that rows are read by name.
constexpr const char* kGenCuota = "MAM_GEN_CUOTA";
// Upper case is needed in these names, since ColumnNamed compares them with upper-cased column
// names.
constexpr const char* kBalanceConcept = "SLD_CONCEPTO";
constexpr const char* kOutstanding = "SLD_SALDO";
constexpr const char* kOverdue = "SLD_SALDO_MORA";

// PostgreSQL gives unquoted names back in lower case, hence the upper-casing. The first match
// wins, and -1 means the query has no such column.
int ColumnNamed(const Cursor& rows, std::string_view name) {
  for (int i = 0; i < rows.ColumnCount(); ++i) {
    if (UpperTrimmed(rows.ColumnName(i)) == name) return i;
  }
  return -1;
}

// Where the columns of a loan query are; matched once, at its first row (a cursor may name its columns only
// once it has run).
struct LoanColumns {
  explicit LoanColumns(const Cursor& rows)
      : msp(rows),
        key(ColumnNamed(rows, "N_PRESTAMO")),
        gen_cuota(ColumnNamed(rows, kGenCuota)),
        concept_code(ColumnNamed(rows, kBalanceConcept)),
        outstanding(ColumnNamed(rows, kOutstanding)),
        overdue(ColumnNamed(rows, kOverdue)) {}
  RowReader<MspRecord> msp;
  // A column the query lacks is -1. ReadLoans tests that for gen_cuota and concept_code; key must
  // be present, and the two amounts must come with concept_code.
  int key, gen_cuota, concept_code, outstanding, overdue;
};

}  // namespace

// The query that continues this text must name its tables M for MSP, A for MAM and S for SLD.
std::string LoanSelect() {
  std::string columns;
  for (const ColumnSpec& c : PayrollTable("MSP").columns) columns += "M." + std::string(c.name) + ", ";
  return "SELECT " + columns + "A.GEN_CUOTA AS " + kGenCuota + ", S.CONCEPTO AS " + kBalanceConcept +
         ", S.SALDO AS " + kOutstanding + ", S.SALDO_MORA AS " + kOverdue;
}

// The placeholders come in the order MAM, SLD, MSP, then those of `where`. The bounds on the
// joined tables sit in ON: in WHERE they would drop loans that have no request or balance.
std::string LoanQuery(std::string_view bound, std::string_view where, std::string_view tail) {
  const std::string b(bound);
  return LoanSelect() + " FROM MSP M LEFT JOIN MAM A ON A.N_PRESTAMO = M.N_PRESTAMO AND A.N_PRESTAMO " + b +
         " LEFT JOIN CMP C ON C.CLASE_PRE = M.CLASE_PRE "
         "LEFT JOIN SLD S ON S.N_PRESTAMO = M.N_PRESTAMO AND S.N_PRESTAMO " +
         b + " AND S.CONCEPTO = C.CPTO_K WHERE M.N_PRESTAMO " + b + std::string(where) +
         " ORDER BY M.N_PRESTAMO" + std::string(tail);
}

// The set is repeated as a whole: {a, b} for a BETWEEN gives a, b, a, b, a, b. Values for `where`
// are appended after these.
std::vector<Value> LoanParams(const std::vector<Value>& bound) {
  std::vector<Value> params;
  for (int table = 0; table < 3; ++table) params.insert(params.end(), bound.begin(), bound.end());
  return params;
}

Status ReadLoans(Cursor& rows, std::vector<LoanRow>* loans, std::vector<RowRefusals>* refused) {
  std::optional<LoanColumns> columns;
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows.Next(&has_row));
    if (!has_row) return Status::Ok();
    if (!columns) columns.emplace(rows);
    LoanRow loan;
    const std::string stored_key = rows.View(columns->key).AsText();
    FieldReader reader("loan ", stored_key);
    columns->msp.Read(rows, loan.msp, reader);
    if (columns->gen_cuota >= 0)
      reader.Read(rows.View(columns->gen_cuota), "MAM.GEN_CUOTA", &loan.mam.GEN_CUOTA);
    // The left join gives a null concept when the loan has no balance row; the amounts then keep
    // their initial values.
    loan.has_balance = columns->concept_code >= 0 && !rows.View(columns->concept_code).is_null();
    if (loan.has_balance) {
      loan.balance_concept = rows.View(columns->concept_code).AsText();
      reader.Read(rows.View(columns->outstanding), "SLD.SALDO", &loan.outstanding);
      reader.Read(rows.View(columns->overdue), "SLD.SALDO_MORA", &loan.overdue);
    }
    if (refused != nullptr) {
      // Pushed for rows without refusals too, which keeps the indexes of both vectors equal.
      refused->push_back({stored_key, reader.refusals()});
    } else {
      TOLVS_RETURN_IF_ERROR(reader.status());
    }
    loans->push_back(std::move(loan));
  }
}

Status ReadKeys(Cursor& rows, std::vector<LoanRow>* loans) {
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows.Next(&has_row));
    if (!has_row) return Status::Ok();
    const ValueView key = rows.View(0);
    FieldReader reader("loan ", key.text);
    reader.Read(key, "MSP.N_PRESTAMO", &loans->emplace_back().msp.N_PRESTAMO);
    TOLVS_RETURN_IF_ERROR(reader.status());
  }
}

Status ReadQuery(Database& db, const std::string& sql, const std::vector<Value>& params,
                 std::vector<LoanRow>* out, bool committed) {
  std::unique_ptr<Cursor> rows;
  // A backend without committed reads gives null here, and the query then runs as an ordinary one.
  CommittedReads* reads = committed ? db.committed_reads() : nullptr;
  TOLVS_RETURN_IF_ERROR(reads != nullptr ? reads->QueryCommitted(sql, params, &rows)
                                         : db.Query(sql, params, &rows));
  return ReadLoans(*rows, out);
}

}  // namespace tolvs::payroll
