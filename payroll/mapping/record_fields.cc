#include "payroll/mapping/record_fields.h"

#include "host/day_serial.h"
#include "host/text.h"

namespace tolvs::payroll {
namespace {

template <typename Record, auto Member>
void ReadField(Record& r, const ValueView& v, FieldReader& reader, const char* field) {
  reader.Read(v, field, &(r.*Member));
}

template <typename Record, auto Member>
void ReadDateField(Record& r, const ValueView& v, FieldReader& reader, const char* field) {
  reader.ReadDate(v, field, &(r.*Member));
}

#define TOLVS_FIELD(R, TABLE, COLUMN, MEMBER) {COLUMN, TABLE "." COLUMN, &ReadField<R, &R::MEMBER>}
#define TOLVS_DATE(R, TABLE, COLUMN, MEMBER) {COLUMN, TABLE "." COLUMN, &ReadDateField<R, &R::MEMBER>}

}  // namespace

template <>
const std::vector<FieldSpec<MspRecord>>& Fields<MspRecord>() {
  using R = MspRecord;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, "MSP", "N_PRESTAMO", N_PRESTAMO),   TOLVS_FIELD(R, "MSP", "EMPLEADO", EMPLEADO),
      TOLVS_FIELD(R, "MSP", "CLASE_PRE", CLASE_PRE),     TOLVS_FIELD(R, "MSP", "TIPO_NOMINA", TIPO_NOMINA),
      TOLVS_DATE(R, "MSP", "F_INICIO", F_Inicio),        TOLVS_FIELD(R, "MSP", "VALOR", Valor),
      TOLVS_FIELD(R, "MSP", "PLAZO", Plazo),             TOLVS_FIELD(R, "MSP", "AMORTIZACION", AMORTIZACION),
      TOLVS_FIELD(R, "MSP", "MODO_INT", Modo_Int),       TOLVS_FIELD(R, "MSP", "I", I),
      TOLVS_FIELD(R, "MSP", "PER_I", Per_I),             TOLVS_FIELD(R, "MSP", "TRANSCURRIDO", Transcurrido),
      TOLVS_DATE(R, "MSP", "F_ULT_INT", F_Ult_Int),      TOLVS_FIELD(R, "MSP", "CUOTA", Cuota),
      TOLVS_FIELD(R, "MSP", "BASE_DIAS", Base_Dias),     TOLVS_FIELD(R, "MSP", "CUOTAS_AJUSTE", Cuotas_Ajuste),
      TOLVS_FIELD(R, "MSP", "GARANTIA", Garantia),       TOLVS_FIELD(R, "MSP", "VLR_SEGURO", VLR_SEGURO),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<CmpRecord>>& Fields<CmpRecord>() {
  using R = CmpRecord;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, "CMP", "CLASE_PRE", CLASE_PRE),         TOLVS_FIELD(R, "CMP", "CPTO_K", CPTO_K),
      TOLVS_FIELD(R, "CMP", "CPTO_I", CPTO_I),               TOLVS_FIELD(R, "CMP", "SALDO_EXCLUIDO", Saldo_Excluido),
      TOLVS_FIELD(R, "CMP", "CPTO_S", CPTO_S),               TOLVS_FIELD(R, "CMP", "VALOR_MIN_SEG", Valor_Min_Seg),
      TOLVS_FIELD(R, "CMP", "CPTO_IM", Cpto_iM),             TOLVS_FIELD(R, "CMP", "TIPINT_IM", TIPINT_IM),
      TOLVS_FIELD(R, "CMP", "SUMA_PUNTOS", Suma_Puntos),     TOLVS_FIELD(R, "CMP", "PUNTOS_IM", Puntos_IM),
      TOLVS_FIELD(R, "CMP", "TASA_IM", Tasa_IM),             TOLVS_FIELD(R, "CMP", "MONEDAINTM", MONEDAINTM),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<CprRecord>>& Fields<CprRecord>() {
  using R = CprRecord;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, "CPR", "TIPO_NOMINA", TIPO_NOMINA), TOLVS_FIELD(R, "CPR", "ANO", ANO),
      TOLVS_FIELD(R, "CPR", "MES", MES),                 TOLVS_DATE(R, "CPR", "F_INI", F_Ini),
      TOLVS_DATE(R, "CPR", "F_FIN", F_Fin),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<TnmRecord>>& Fields<TnmRecord>() {
  using R = TnmRecord;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, "TNM", "TIPO_NOMINA", TIPO_NOMINA),
      TOLVS_FIELD(R, "TNM", "DIAS_MAX", Dias_Max),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<MamRecord>>& Fields<MamRecord>() {
  using R = MamRecord;
  static const std::vector<FieldSpec<R>> fields = {TOLVS_FIELD(R, "MAM", "GEN_CUOTA", GEN_CUOTA)};
  return fields;
}

template <>
const std::vector<FieldSpec<LibRow>>& Fields<LibRow>() {
  using R = LibRow;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, "LIB", "EMPLEADO", EMPLEADO), TOLVS_FIELD(R, "LIB", "N_PRESTAMO", N_PRESTAMO),
      TOLVS_DATE(R, "LIB", "FECHA", FECHA),        TOLVS_FIELD(R, "LIB", "VALOR", Valor),
      TOLVS_FIELD(R, "LIB", "APLICADO", Aplicado), TOLVS_FIELD(R, "LIB", "REFERENCIA", Referencia),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<MndcRow>>& Fields<MndcRow>() {
  using R = MndcRow;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, "MNDC", "ORIGEN", ORIGEN), TOLVS_DATE(R, "MNDC", "FECHA", FECHA),
      TOLVS_FIELD(R, "MNDC", "TASA", Tasa),     TOLVS_FIELD(R, "MNDC", "TASA_PROY", Tasa_Proy),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<DcptRow>>& Fields<DcptRow>() {
  using R = DcptRow;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, "DCPT", "CNSDCP", CNSDCP),
      TOLVS_FIELD(R, "DCPT", "CNSMSPS", CNSMSPS),
      TOLVS_DATE(R, "DCPT", "FCH_TRAMITE", FCH_TRAMITE),
      TOLVS_FIELD(R, "DCPT", "VALOR_AVALUO", Valor_Avaluo),
  };
  return fields;
}

namespace {
Value DateValue(DaySerial d) { return IsEmptyDate(d) ? Value::Null() : Value::Of(FormatIsoDate(d)); }
Value TextValue(std::string_view t) { return Value::Of(std::string(RTrim(t))); }
}  // namespace

std::vector<Value> MspValues(const MspRecord& r) {
  return {TextValue(r.N_PRESTAMO),   TextValue(r.EMPLEADO),    TextValue(r.CLASE_PRE),
          TextValue(r.TIPO_NOMINA),  DateValue(r.F_Inicio),    Value::Of(r.Valor),
          Value::Of(int64_t{r.Plazo}), Value::Of(int64_t{r.AMORTIZACION}), TextValue(r.Modo_Int),
          Value::Of(r.I),            Value::Of(int64_t{r.Per_I}), Value::Of(int64_t{r.Transcurrido}),
          DateValue(r.F_Ult_Int),    Value::Of(r.Cuota),       TextValue(r.Base_Dias),
          TextValue(r.Cuotas_Ajuste), TextValue(r.Garantia),   Value::Of(r.VLR_SEGURO)};
}

}  // namespace tolvs::payroll
