/*
 * Describes each record type as a list of fields, where a field carries its column name and plain
 * function pointers that read and write one member. The pointers come from templates instantiated
 * on the member itself, so readers and binders can walk different records through the same
 * signatures. A list is built on the first call of its Fields specialisation and shared by
 * reference from then on. Building it looks the columns up in the schema, so the record's table
 * must be described there.
 */
#include "payroll/mapping/record_fields.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "host/day_serial.h"
#include "host/text.h"
#include "payroll/mapping/tab_n_row.h"

namespace tolvs::payroll {
namespace {

// A stored value for each kind of field: text without its padding, numbers as they are, decimals as their
// exact text.
template <std::size_t N>
Value Stored(const FixedText<N>& t) {
  return Value::Of(std::string(t.trimmed()));
}
Value Stored(Real v) { return Value::Of(v); }
Value Stored(Long v) { return Value::Of(int64_t{v}); }
template <int Places>
Value Stored(const FixedDecimal<Places>& d) {
  return Value::Of(d.value().ToFixed(Places));
}

// The same values as views of the record, for the kinds stored as they are held.
template <std::size_t N>
ValueView Viewed(const FixedText<N>& t) {
  // The initialisers go by position: kind, integer, real, text. Only the one that the kind names
  // carries the value.
  return {Value::Kind::Text, 0, 0, t.trimmed()};
}
ValueView Viewed(Real v) { return {Value::Kind::Real, 0, v, {}}; }
ValueView Viewed(Long v) { return {Value::Kind::Integer, int64_t{v}, 0, {}}; }

template <typename Record, auto Member>
ValueView ViewField(const Record& r) {
  return Viewed(r.*Member);
}
template <typename Record, auto Member>
constexpr ValueView (*ViewerOf())(const Record&) {
  using Held = std::remove_cvref_t<decltype(std::declval<const Record&>().*Member)>;
  // A member type that no Viewed overload accepts, such as a decimal, gets a null viewer. The test
  // must be if constexpr: ViewField for such a member would not compile, and the branch not taken
  // is never instantiated.
  if constexpr (requires(const Held& h) { Viewed(h); }) {
    return &ViewField<Record, Member>;
  } else {
    return nullptr;
  }
}

template <typename Record, auto Member>
void ReadField(Record& r, const ValueView& v, FieldReader& reader, const char* field) {
  reader.Read(v, field, &(r.*Member));
}
template <typename Record, auto Member>
void ReadDateField(Record& r, const ValueView& v, FieldReader& reader, const char* field) {
  reader.ReadDate(v, field, &(r.*Member));
}
template <typename Record, auto Member>
Value WriteField(const Record& r) {
  return Stored(r.*Member);
}
template <typename Record, auto Member>
Value WriteDateField(const Record& r) {
  const DaySerial d = r.*Member;
  // An empty date becomes NULL, so the formatter is given real days only.
  return IsEmptyDate(d) ? Value::Null() : Value::Of(FormatIsoDate(d));
}

template <typename Record>
FieldSpec<Record> MakeField(const char* member,
                            void (*read)(Record&, const ValueView&, FieldReader&, const char*),
                            Value (*write)(const Record&), ValueView (*view)(const Record&),
                            bool date = false) {
  // F_Inicio of MspRecord becomes column F_INICIO and field MSP.F_INICIO.
  const std::string column = UpperTrimmed(member);
  // PayrollTable throws when the table is unknown, but a column the table lacks only gives null
  // here, and the field is then taken as not keyed. FieldsMismatch is what reports such a
  // difference.
  const ColumnSpec* described = PayrollTable(TableOf<Record>()).Find(column);
  // The values go by position, so they must follow the order in which FieldSpec declares its
  // members.
  return {column,
          std::string(TableOf<Record>()) + "." + column,
          read,
          write,
          view,
          date,
          described && described->keyed};
}

// The member is written once and used both as text and as a pointer, so a column name cannot drift
// from the member it reads and writes.
#define TOLVS_FIELD(R, MEMBER) \
  MakeField<R>(#MEMBER, &ReadField<R, &R::MEMBER>, &WriteField<R, &R::MEMBER>, ViewerOf<R, &R::MEMBER>())
// The view is null outright: a view of the member would show the day serial, not the ISO text that
// is stored.
#define TOLVS_DATE(R, MEMBER) \
  MakeField<R>(#MEMBER, &ReadDateField<R, &R::MEMBER>, &WriteDateField<R, &R::MEMBER>, nullptr, true)

}  // namespace

template <>
const std::vector<FieldSpec<MspRecord>>& Fields<MspRecord>() {
  using R = MspRecord;
  // RowReader keeps pointers to these elements, so the list must stay alive and unchanged. The
  // static const vector gives both, and C++ lets only one thread construct it.
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, N_PRESTAMO), TOLVS_FIELD(R, EMPLEADO),
      TOLVS_FIELD(R, CLASE_PRE),  TOLVS_FIELD(R, TIPO_NOMINA),
      TOLVS_DATE(R, F_Inicio),    TOLVS_FIELD(R, Valor),
      TOLVS_FIELD(R, Plazo),      TOLVS_FIELD(R, AMORTIZACION),
      TOLVS_FIELD(R, Modo_Int),   TOLVS_FIELD(R, I),
      TOLVS_FIELD(R, Per_I),      TOLVS_FIELD(R, Transcurrido),
      TOLVS_DATE(R, F_Ult_Int),   TOLVS_FIELD(R, Cuota),
      TOLVS_FIELD(R, Base_Dias),  TOLVS_FIELD(R, Cuotas_Ajuste),
      TOLVS_FIELD(R, Garantia),   TOLVS_FIELD(R, VLR_SEGURO),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<CmpRecord>>& Fields<CmpRecord>() {
  using R = CmpRecord;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, CLASE_PRE),      TOLVS_FIELD(R, CPTO_K),    TOLVS_FIELD(R, CPTO_I),
      TOLVS_FIELD(R, Saldo_Excluido), TOLVS_FIELD(R, CPTO_S),    TOLVS_FIELD(R, Valor_Min_Seg),
      TOLVS_FIELD(R, Cpto_iM),        TOLVS_FIELD(R, TIPINT_IM), TOLVS_FIELD(R, Suma_Puntos),
      TOLVS_FIELD(R, Puntos_IM),      TOLVS_FIELD(R, Tasa_IM),   TOLVS_FIELD(R, MONEDAINTM),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<CprRecord>>& Fields<CprRecord>() {
  using R = CprRecord;
  // The two dates have no view, so a ColumnBinder over these columns can Append but not
  // AppendViews.
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, TIPO_NOMINA), TOLVS_FIELD(R, ANO),  TOLVS_FIELD(R, MES),
      TOLVS_DATE(R, F_Ini),        TOLVS_DATE(R, F_Fin),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<TnmRecord>>& Fields<TnmRecord>() {
  using R = TnmRecord;
  static const std::vector<FieldSpec<R>> fields = {TOLVS_FIELD(R, TIPO_NOMINA), TOLVS_FIELD(R, Dias_Max)};
  return fields;
}

template <>
const std::vector<FieldSpec<MamRecord>>& Fields<MamRecord>() {
  using R = MamRecord;
  static const std::vector<FieldSpec<R>> fields = {TOLVS_FIELD(R, GEN_CUOTA)};
  return fields;
}

template <>
const std::vector<FieldSpec<LibRow>>& Fields<LibRow>() {
  using R = LibRow;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, EMPLEADO), TOLVS_FIELD(R, N_PRESTAMO), TOLVS_DATE(R, FECHA),
      TOLVS_FIELD(R, Valor),    TOLVS_FIELD(R, Aplicado),   TOLVS_FIELD(R, Referencia),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<MndcRow>>& Fields<MndcRow>() {
  using R = MndcRow;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, ORIGEN),
      TOLVS_DATE(R, FECHA),
      TOLVS_FIELD(R, Tasa),
      TOLVS_FIELD(R, Tasa_Proy),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<DcptRow>>& Fields<DcptRow>() {
  using R = DcptRow;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, CNSDCP),
      TOLVS_FIELD(R, CNSMSPS),
      TOLVS_DATE(R, FCH_TRAMITE),
      TOLVS_FIELD(R, Valor_Avaluo),
  };
  return fields;
}

template <>
const std::vector<FieldSpec<TabNRow>>& Fields<TabNRow>() {
  using R = TabNRow;
  static const std::vector<FieldSpec<R>> fields = {
      TOLVS_FIELD(R, TIPO_NOMINA), TOLVS_FIELD(R, ANO),       TOLVS_FIELD(R, MES),
      TOLVS_FIELD(R, PERIODO),     TOLVS_FIELD(R, SECUENCIA), TOLVS_FIELD(R, EMPLEADO),
      TOLVS_FIELD(R, N_PRESTAMO),  TOLVS_FIELD(R, CONCEPTO),  TOLVS_FIELD(R, VALOR),
  };
  return fields;
}

}  // namespace tolvs::payroll
