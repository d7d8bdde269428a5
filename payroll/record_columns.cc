/*
 * Moves values between database columns and the fields of the host's records. Each SetColumn runs
 * one column through a chain of name and field pairs; the pair whose name matches hands the value
 * and the field to the FieldReader, and a column without a pair changes nothing. FillFromRow
 * repeats this for each column of a row, so the order of a query's columns does not matter.
 * MspValues goes the other way, for MSP alone, and gives its values by position, so there the
 * order does matter.
 */
#include "payroll/record_columns.h"

#include "host/day_serial.h"
#include "host/text.h"

namespace tolvs::payroll {
namespace {

// Matches the column to one field at a time; the first match reads the value.
class Columns {
 public:
  // Keeps references to the value and the reader, so an instance must not outlive them; each
  // SetColumn uses a temporary that ends with its chain.
  Columns(const char* table, std::string_view column, const Value& value, FieldReader& reader)
      : table_(table), column_(UpperTrimmed(column)), value_(value), reader_(reader) {}

  template <std::size_t N>
  Columns& Text(const char* name, FixedText<N>& field) {
    if (Matches(name)) reader_.Text(value_, Field(name), &field);
    return *this;
  }
  Columns& Real(const char* name, tolvs::Real& field) {
    if (Matches(name)) reader_.Real(value_, Field(name), &field);
    return *this;
  }
  Columns& Long(const char* name, tolvs::Long& field) {
    if (Matches(name)) reader_.Long(value_, Field(name), &field);
    return *this;
  }
  Columns& Date(const char* name, DaySerial& field) {
    if (Matches(name)) reader_.Date(value_, Field(name), &field);
    return *this;
  }
  template <int P>
  Columns& Decimal(const char* name, FixedDecimal<P>& field) {
    if (Matches(name)) reader_.Decimal(value_, Field(name), &field);
    return *this;
  }

 private:
  // The constructor has already put the column in upper case, so the names in the chains must be
  // upper case too: a column "valor" finds "VALOR", but a pair named "Valor" would never match.
  // Once a pair has matched, done_ makes the rest of the chain fall through without comparing.
  bool Matches(const char* name) {
    if (done_ || column_ != name) return false;
    done_ = true;
    return true;
  }
  // Gives the reader a qualified name such as "MSP.VALOR". It is built only after a match, so the
  // pairs passed over cost no string.
  std::string Field(const char* name) const { return std::string(table_) + "." + name; }

  const char* table_;
  std::string column_;
  const Value& value_;
  FieldReader& reader_;
  bool done_ = false;
};

}  // namespace

void SetColumn(MspRecord& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("MSP", column, v, reader)
      .Text("N_PRESTAMO", r.N_PRESTAMO)
      .Text("EMPLEADO", r.EMPLEADO)
      .Text("CLASE_PRE", r.CLASE_PRE)
      .Text("TIPO_NOMINA", r.TIPO_NOMINA)
      .Date("F_INICIO", r.F_Inicio)
      .Real("VALOR", r.Valor)
      .Long("PLAZO", r.Plazo)
      .Long("AMORTIZACION", r.AMORTIZACION)
      .Text("MODO_INT", r.Modo_Int)
      .Real("I", r.I)
      .Long("PER_I", r.Per_I)
      .Long("TRANSCURRIDO", r.Transcurrido)
      .Date("F_ULT_INT", r.F_Ult_Int)
      .Real("CUOTA", r.Cuota)
      .Text("BASE_DIAS", r.Base_Dias)
      .Text("CUOTAS_AJUSTE", r.Cuotas_Ajuste)
      .Text("GARANTIA", r.Garantia)
      .Real("VLR_SEGURO", r.VLR_SEGURO);
}

void SetColumn(CmpRecord& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("CMP", column, v, reader)
      .Text("CLASE_PRE", r.CLASE_PRE)
      .Text("CPTO_K", r.CPTO_K)
      .Text("CPTO_I", r.CPTO_I)
      .Real("SALDO_EXCLUIDO", r.Saldo_Excluido)
      .Text("CPTO_S", r.CPTO_S)
      .Real("VALOR_MIN_SEG", r.Valor_Min_Seg)
      .Text("CPTO_IM", r.Cpto_iM)
      .Text("TIPINT_IM", r.TIPINT_IM)
      .Text("SUMA_PUNTOS", r.Suma_Puntos)
      .Real("PUNTOS_IM", r.Puntos_IM)
      .Real("TASA_IM", r.Tasa_IM)
      .Text("MONEDAINTM", r.MONEDAINTM);
}

void SetColumn(CprRecord& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("CPR", column, v, reader)
      .Text("TIPO_NOMINA", r.TIPO_NOMINA)
      .Long("ANO", r.ANO)
      .Long("MES", r.MES)
      .Date("F_INI", r.F_Ini)
      .Date("F_FIN", r.F_Fin);
}

void SetColumn(TnmRecord& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("TNM", column, v, reader).Text("TIPO_NOMINA", r.TIPO_NOMINA).Real("DIAS_MAX", r.Dias_Max);
}

void SetColumn(MamRecord& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("MAM", column, v, reader).Text("GEN_CUOTA", r.GEN_CUOTA);
}

void SetColumn(LibRow& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("LIB", column, v, reader)
      .Text("EMPLEADO", r.EMPLEADO)
      .Text("N_PRESTAMO", r.N_PRESTAMO)
      .Date("FECHA", r.FECHA)
      .Real("VALOR", r.Valor)
      .Real("APLICADO", r.Aplicado)
      .Text("REFERENCIA", r.Referencia);
}

void SetColumn(MndcRow& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("MNDC", column, v, reader)
      .Text("ORIGEN", r.ORIGEN)
      .Date("FECHA", r.FECHA)
      .Real("TASA", r.Tasa)
      .Real("TASA_PROY", r.Tasa_Proy);
}

void SetColumn(DcptRow& r, std::string_view column, const Value& v, FieldReader& reader) {
  Columns("DCPT", column, v, reader)
      .Text("CNSDCP", r.CNSDCP)
      .Text("CNSMSPS", r.CNSMSPS)
      .Date("FCH_TRAMITE", r.FCH_TRAMITE)
      .Decimal("VALOR_AVALUO", r.Valor_Avaluo);
}

namespace {
// An empty date goes out as NULL, since it has no day to format.
Value DateValue(DaySerial d) { return IsEmptyDate(d) ? Value::Null() : Value::Of(FormatIsoDate(d)); }
// Blank text becomes an empty string, not NULL, unlike an empty date.
Value TextValue(std::string_view t) { return Value::Of(std::string(RTrim(t))); }
}  // namespace

std::vector<Value> MspValues(const MspRecord& r) {
  // The values carry no names, so a field added here must take its column's place in the table's
  // description; the MSP chain above lists the same columns in the same order. The braces in
  // int64_t{...} make the compiler reject a conversion that could lose part of the number.
  return {TextValue(r.N_PRESTAMO),   TextValue(r.EMPLEADO),    TextValue(r.CLASE_PRE),
          TextValue(r.TIPO_NOMINA),  DateValue(r.F_Inicio),    Value::Of(r.Valor),
          Value::Of(int64_t{r.Plazo}), Value::Of(int64_t{r.AMORTIZACION}), TextValue(r.Modo_Int),
          Value::Of(r.I),            Value::Of(int64_t{r.Per_I}), Value::Of(int64_t{r.Transcurrido}),
          DateValue(r.F_Ult_Int),    Value::Of(r.Cuota),       TextValue(r.Base_Dias),
          TextValue(r.Cuotas_Ajuste), TextValue(r.Garantia),   Value::Of(r.VLR_SEGURO)};
}

}  // namespace tolvs::payroll
