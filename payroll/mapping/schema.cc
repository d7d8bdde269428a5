#include "payroll/mapping/schema.h"

#include <algorithm>
#include <stdexcept>

namespace tolvs::payroll {
namespace {

using K = ColumnKind;

ColumnSpec T(const char* name, int size) { return {name, K::Text, size}; }
ColumnSpec R(const char* name) { return {name, K::Real, 0}; }
ColumnSpec I(const char* name) { return {name, K::Integer, 0}; }
ColumnSpec D(const char* name) { return {name, K::Date, 0}; }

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
      {"TNM", {T("TIPO_NOMINA", 4), R("DIAS_MAX")}, {"TIPO_NOMINA"}, {}},
      {"CPR",
       {T("TIPO_NOMINA", 4), I("ANO"), I("MES"), D("F_INI"), D("F_FIN")},
       {"TIPO_NOMINA", "ANO", "MES"},
       {}},
      {"CMP",
       {T("CLASE_PRE", 4), T("CPTO_K", 10), T("CPTO_I", 10), R("SALDO_EXCLUIDO"), T("CPTO_S", 10),
        R("VALOR_MIN_SEG"), T("CPTO_IM", 10), T("TIPINT_IM", 10), T("SUMA_PUNTOS", 4), R("PUNTOS_IM"),
        R("TASA_IM"), T("MONEDAINTM", 10)},
       {"CLASE_PRE"},
       {}},
      {"MSP",
       {T("N_PRESTAMO", 20), T("EMPLEADO", 30), T("CLASE_PRE", 4), T("TIPO_NOMINA", 4), D("F_INICIO"),
        R("VALOR"), I("PLAZO"), I("AMORTIZACION"), T("MODO_INT", 4), R("I"), I("PER_I"), I("TRANSCURRIDO"),
        D("F_ULT_INT"), R("CUOTA"), T("BASE_DIAS", 4), T("CUOTAS_AJUSTE", 10), T("GARANTIA", 10),
        R("VLR_SEGURO")},
       {"N_PRESTAMO"},
       {{"TIPO_NOMINA", "N_PRESTAMO"}}},
      {"MAM", {T("N_PRESTAMO", 20), T("GEN_CUOTA", 4)}, {"N_PRESTAMO"}, {}},
      {"LIB",
       {T("EMPLEADO", 30), T("N_PRESTAMO", 20), D("FECHA"), R("VALOR"), R("APLICADO"), T("REFERENCIA", 30)},
       {},
       {{"EMPLEADO", "N_PRESTAMO", "FECHA"}}},
      {"MNDC", {T("ORIGEN", 10), D("FECHA"), R("TASA"), R("TASA_PROY")}, {}, {{"ORIGEN", "FECHA"}}},
      {"DCPT",
       {T("CNSDCP", 20), T("CNSMSPS", 20), D("FCH_TRAMITE"), {"VALOR_AVALUO", K::Decimal2, 0}},
       {},
       {{"CNSDCP", "CNSMSPS", "FCH_TRAMITE"}}},
      {"VSV", {T("NOMBRE", 40), T("VALOR", 100), T("DESCRIPCION", 100), T("TIPO", 40)}, {"NOMBRE"}, {}},
      {"CPTVAR", {T("CONCEPTO", 10), T("VARIABLE", 40), T("VALOR", 100)}, {"CONCEPTO", "VARIABLE"}, {}},
      {"SLD",
       {T("N_PRESTAMO", 20), T("CONCEPTO", 10), R("SALDO"), R("SALDO_MORA")},
       {"N_PRESTAMO", "CONCEPTO"},
       {}},
      {"TAB_N",
       {T("TIPO_NOMINA", 4), I("ANO"), I("MES"), I("SECUENCIA"), T("EMPLEADO", 30), T("N_PRESTAMO", 20),
        T("CONCEPTO", 10), R("VALOR")},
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

std::vector<std::string> SchemaStatements(std::string_view backend) {
  std::vector<std::string> out;
  for (const TableSpec& t : PayrollTables()) {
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

}  // namespace tolvs::payroll
