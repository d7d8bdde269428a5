// The schema description in parts, which PayrollTables (schema.cc) puts together: each part's tables in the
// order creating and copying follow, and the makers of their columns.
#ifndef TOLVS_PAYROLL_MAPPING_SCHEMA_TABLES_H_
#define TOLVS_PAYROLL_MAPPING_SCHEMA_TABLES_H_

#include <vector>

#include "payroll/mapping/schema.h"

namespace tolvs::payroll::schema_tables {

using K = ColumnKind;

// Columns by kind, each with its name, its size in bytes for text, and what the reference shows of it: its
// meaning, unit or codes, and an example.

// Text of at most `size` bytes.
inline ColumnSpec T(const char* name, int size, const char* meaning, const char* unit, const char* example) {
  return {name, K::Text, size, meaning, unit, example};
}
// Text that is a key or that rows are looked up by: stored without trailing spaces.
inline ColumnSpec KT(const char* name, int size, const char* meaning, const char* unit, const char* example) {
  return {name, K::Text, size, meaning, unit, example, true};
}
// A real number.
inline ColumnSpec R(const char* name, const char* meaning, const char* unit, const char* example) {
  return {name, K::Real, 0, meaning, unit, example};
}
// An integer.
inline ColumnSpec I(const char* name, const char* meaning, const char* unit, const char* example) {
  return {name, K::Integer, 0, meaning, unit, example};
}
// A date: the unit column of the reference stays empty.
inline ColumnSpec D(const char* name, const char* meaning, const char* example) {
  return {name, K::Date, 0, meaning, "", example};
}

// The period number within the month (MES): 1 for a type paid once a month, 1 and 2 for one paid twice.
inline ColumnSpec PeriodNumber(const char* meaning) {
  ColumnSpec c = {kPeriodNumberColumn, K::Integer, 0, meaning, "1, 2, ... within the month", "1"};
  c.default_value = "1";
  return c;
}

// A column added after databases were made without it.
inline ColumnSpec Later(ColumnSpec c) {
  c.later = true;
  return c;
}

// TNM, CPR, CMP, MSP and MAM: payroll types and periods, loan classes, loans and loan requests.
std::vector<TableSpec> LoanTables();
// LIB, MNDC, DCPT, VSV, CPTVAR and SLD: what a loan's amounts are read from besides its own row.
std::vector<TableSpec> ChargeTables();
// TAB_N, CIE, CIE_VAL and LIQ_PRE: the entries a run writes, what a close records, and what a run saw.
std::vector<TableSpec> OutputTables();
// NETO, APLZ and LIQ_FALTA: what an employee's pay can bear, the deferrals, and what a run could not deduct.
std::vector<TableSpec> PayTables();
// EVT: loan events, which a run or a close applies.
std::vector<TableSpec> EventTables();

}  // namespace tolvs::payroll::schema_tables

#endif  // TOLVS_PAYROLL_MAPPING_SCHEMA_TABLES_H_
