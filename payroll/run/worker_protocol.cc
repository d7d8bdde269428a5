/*
 * Turns loan keys and results into flat byte strings and back, and moves those strings through
 * pipes as length-prefixed frames. The encoders append fields with Put and PutText; the decoders
 * take them back through Input, which carries the read position. Nothing in the bytes names a
 * field, so an encoder and its decoder must list the same fields in the same order and widths. A
 * decoder that returns false may already have filled part of its output.
 */
#include "payroll/run/worker_protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tolvs::payroll {
namespace {

// Appends the value's bytes as they lie in memory. Callers name the type, as in Put<uint32_t>, so
// that the width written is the one the decoder's Get reads.
template <typename T>
void Put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}
// Writes a 4-byte length and then the bytes, with no terminator: "abc" takes 7 bytes, an empty
// text 4.
void PutText(std::string* out, std::string_view text) {
  Put<uint32_t>(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}
void PutStop(std::string* out, const StopRecord& s) {
  PutText(out, s.loan);
  PutText(out, s.message);
  PutText(out, s.statement);
  PutText(out, s.clipboard);
}

static_assert(std::is_trivially_copyable_v<MspRecord>, "a rewritten loan travels as its bytes");

// An entry as it travels: fixed bytes, its concept (a terminated text of at most 4 bytes) with its length.
struct EntryRecord {
  EmployeeId employee;
  LoanNumber loan;
  Amount value = 0;
  uint8_t concept_size = 0;
  char concept_code[decltype(TabNEntry::Concepto)::kCapacity] = {};
};
static_assert(std::is_trivially_copyable_v<EntryRecord>, "an entry travels as its bytes");

// The concept is copied without a terminator; its length travels beside it and the rest of the
// array stays zero.
EntryRecord RecordOf(const TabNEntry& e) {
  EntryRecord r;
  r.employee = e.EMPLEADO;
  r.loan = e.N_PRESTAMO;
  r.value = e.Valor;
  const std::string_view concept_code = e.Concepto.view();
  r.concept_size = static_cast<uint8_t>(concept_code.size());
  std::memcpy(r.concept_code, concept_code.data(), concept_code.size());
  return r;
}
void EntryOf(const EntryRecord& r, TabNEntry* e) {
  e->EMPLEADO = r.employee;
  e->N_PRESTAMO = r.loan;
  e->Valor = r.value;
  // The length is capped at the array's size, so a larger one cannot read past the record.
  e->Concepto =
      std::string_view(r.concept_code, std::min<std::size_t>(r.concept_size, sizeof r.concept_code));
}

// Reads from a position owned by the caller, so several results can be decoded one after another
// from one string. The position must not start past the string's end: the bounds checks subtract
// it from the size, which would wrap.
class Input {
 public:
  Input(const std::string& in, std::size_t* at) : in_(in), at_(*at) {}
  template <typename T>
  bool Get(T* value) {
    if (in_.size() - at_ < sizeof(T)) return false;
    // Copied rather than cast, because a field can start at an offset not aligned for its type.
    std::memcpy(value, in_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool Text(std::string* text) {
    uint32_t size = 0;
    // With a length of 10 and 6 bytes left this fails, the position already past the length.
    if (!Get(&size) || in_.size() - at_ < size) return false;
    text->assign(in_, at_, size);
    at_ += size;
    return true;
  }
  bool Stop(StopRecord* s) {
    return Text(&s->loan) && Text(&s->message) && Text(&s->statement) && Text(&s->clipboard);
  }

 private:
  const std::string& in_;
  std::size_t& at_;
};

}  // namespace

std::string EncodeKeys(const std::vector<std::string>& keys) {
  std::string out;
  Put<uint32_t>(&out, static_cast<uint32_t>(keys.size()));
  for (const std::string& key : keys) PutText(&out, key);
  return out;
}

bool DecodeKeys(const std::string& in, std::vector<std::string>* keys) {
  std::size_t at = 0;
  Input input(in, &at);
  uint32_t count = 0;
  if (!input.Get(&count)) return false;
  keys->resize(count);
  for (std::string& key : *keys) {
    if (!input.Text(&key)) return false;
  }
  return true;
}

// A flag byte precedes each optional part and a count each list, so the decoder knows what
// follows. Appending lets Serve put a chunk's results back to back in one frame.
void EncodeResult(const LoanResult& r, std::string* out) {
  PutText(out, r.loan);
  PutText(out, r.type);
  Put<uint8_t>(out, r.status.ok() ? 1 : 0);
  PutText(out, r.status.message());
  Put<uint8_t>(out, r.ended_at ? 1 : 0);
  if (r.ended_at) PutStop(out, *r.ended_at);
  const LoanOutput& o = r.output;
  Put<uint32_t>(out, static_cast<uint32_t>(o.entries.size()));
  for (const TabNEntry& e : o.entries) Put<EntryRecord>(out, RecordOf(e));
  Put<uint8_t>(out, o.rewrite ? 1 : 0);
  if (o.rewrite) Put<MspRecord>(out, *o.rewrite);
  Put<uint32_t>(out, static_cast<uint32_t>(o.trace.size()));
  for (const std::string& line : o.trace) PutText(out, line);
  Put<uint32_t>(out, static_cast<uint32_t>(o.stops.size()));
  for (const StopRecord& s : o.stops) PutStop(out, s);
  Put<uint32_t>(out, static_cast<uint32_t>(r.not_deducted.size()));
  for (const std::string& reason : r.not_deducted) PutText(out, reason);
  Put<uint8_t>(out, r.bad_installment ? 1 : 0);
  if (r.bad_installment) {
    PutText(out, r.bad_installment->loan);
    Put<double>(out, r.bad_installment->installment);
    PutText(out, r.bad_installment->fields);
  }
  PutText(out, r.seen.class_code);
  Put<uint8_t>(out, r.seen.has_balance ? 1 : 0);
  PutText(out, r.seen.balance_concept);
  Put<double>(out, r.seen.balance);
  Put<double>(out, r.seen.installment);
  PutText(out, r.seen.employee);
  Put<DaySerial>(out, r.seen.start);
  Put<double>(out, r.seen.overdue);
  Put<uint8_t>(out, r.rewritten_from ? 1 : 0);
  if (r.rewritten_from) Put<MspRecord>(out, *r.rewritten_from);
}

// Expects a fresh LoanResult: a flag of 0 skips its optional part without clearing what was there.
bool DecodeResult(const std::string& in, std::size_t* at, LoanResult* r) {
  Input input(in, at);
  uint8_t flag = 0;
  uint32_t count = 0;
  std::string message;
  if (!input.Text(&r->loan) || !input.Text(&r->type) || !input.Get(&flag) || !input.Text(&message))
    return false;
  // Only success or failure and the message travel; the message is read in both cases to keep the
  // position right.
  r->status = flag ? Status::Ok() : Status::Error(message);
  if (!input.Get(&flag)) return false;
  if (flag) {
    r->ended_at.emplace();
    if (!input.Stop(&*r->ended_at)) return false;
  }
  LoanOutput& o = r->output;
  if (!input.Get(&count)) return false;
  o.entries.resize(count);
  for (TabNEntry& e : o.entries) {
    EntryRecord record;
    if (!input.Get(&record)) return false;
    EntryOf(record, &e);
  }
  if (!input.Get(&flag)) return false;
  if (flag) {
    o.rewrite.emplace();
    if (!input.Get(&*o.rewrite)) return false;
  }
  if (!input.Get(&count)) return false;
  o.trace.resize(count);
  for (std::string& line : o.trace) {
    if (!input.Text(&line)) return false;
  }
  if (!input.Get(&count)) return false;
  o.stops.resize(count);
  for (StopRecord& s : o.stops) {
    if (!input.Stop(&s)) return false;
  }
  if (!input.Get(&count)) return false;
  r->not_deducted.resize(count);
  for (std::string& reason : r->not_deducted) {
    if (!input.Text(&reason)) return false;
  }
  if (!input.Get(&flag)) return false;
  if (flag) {
    r->bad_installment.emplace();
    if (!input.Text(&r->bad_installment->loan) || !input.Get(&r->bad_installment->installment) ||
        !input.Text(&r->bad_installment->fields)) {
      return false;
    }
  }
  if (!input.Text(&r->seen.class_code) || !input.Get(&flag) || !input.Text(&r->seen.balance_concept) ||
      !input.Get(&r->seen.balance) || !input.Get(&r->seen.installment) || !input.Text(&r->seen.employee) ||
      !input.Get(&r->seen.start) || !input.Get(&r->seen.overdue)) {
    return false;
  }
  // Stored here because the next Get reuses flag.
  r->seen.has_balance = flag != 0;
  if (!input.Get(&flag)) return false;
  if (flag != 0) {
    r->rewritten_from.emplace();
    if (!input.Get(&*r->rewritten_from)) return false;
  }
  return true;
}

namespace {
// A pipe may take only part of the data, so the loop goes on from where write stopped: if 60 of
// 100 bytes were taken, the other 40 are tried next. An interrupted call is repeated.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
// read returns 0 at end of file, so a stream that ends before size bytes fails; a size of 0
// succeeds without reading.
bool ReadAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

// A closed pipe shows as false only while SIGPIPE is ignored; Pool's constructor arranges that
// before any fork, and the workers inherit it.
bool WriteFrame(int fd, const std::string& bytes) {
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  return WriteAll(fd, reinterpret_cast<const char*>(&size), sizeof size) &&
         WriteAll(fd, bytes.data(), bytes.size());
}

bool ReadFrame(int fd, std::string* bytes) {
  uint32_t size = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
  bytes->resize(size);
  return ReadAll(fd, bytes->data(), size);
}

}  // namespace tolvs::payroll
