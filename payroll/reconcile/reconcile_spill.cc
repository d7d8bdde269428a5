/*
 * Spools lines to disk: the Add methods encode a line into record_ and append it to the file of
 * its kind and type, and the Each methods decode the files one line at a time. The maps sort by
 * type, which gives the order of reading back. Records carry no field tags, so Encode and Decode
 * must go through the same fields in the same order and widths. Writing and reading share one file
 * position, so a callback must not add lines during a pass.
 */
#include "payroll/reconcile/reconcile_spill.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tolvs::payroll {
namespace {

// The reason is read from errno, so call this before anything else can change it.
Status SystemError(const std::string& what) {
  return Status::Error("the reconcile's temporary file: " + what + ": " + std::strerror(errno));
}

// A record: its fields one after the other, a text as its length (4 bytes) and its bytes, a number as its
// 8 bytes.
void Put(std::string& record, const std::string& text) {
  // "2024-05" takes 11 bytes: the length 7 in 4 bytes, then the text. With the length in front, a
  // text may hold any byte, zero included.
  const auto size = static_cast<uint32_t>(text.size());
  record.append(reinterpret_cast<const char*>(&size), sizeof size);
  record.append(text);
}
// Writes as many bytes as Number has: 8 for a double, 4 for a row count, 1 for `holds`. The reader
// must therefore ask for the same type.
template <typename Number>
void PutNumber(std::string& record, Number value) {
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void Encode(const BalanceLine& b, std::string& r) {
  Put(r, b.type);
  Put(r, b.loan);
  Put(r, b.concept_code);
  // Raw bytes carry a NaN through unchanged, so a `current` without a value is still NaN when read
  // back.
  for (double v : {b.opening, b.capital, b.prepaid, b.owed, b.closing, b.current}) PutNumber(r, v);
  PutNumber(r, static_cast<uint8_t>(b.holds));
}

void Encode(const ReconcileFlag& f, std::string& r) {
  Put(r, f.severity);
  Put(r, f.check);
  Put(r, f.type);
  Put(r, f.loan);
  Put(r, f.concept_code);
  // The count goes before the rows so that Decode knows how many to read before the message.
  PutNumber(r, static_cast<uint32_t>(f.rows.size()));
  for (const FlaggedRow& row : f.rows) {
    Put(r, row.period);
    PutNumber(r, row.sequence);
  }
  Put(r, f.message);
}

// Reads a record's fields back from `file`; false at its end (or a short read: the file is this process's).
class SpillReader {
 public:
  explicit SpillReader(std::FILE* file) : file_(file) {}
  bool Get(std::string& text) {
    uint32_t size = 0;
    if (!GetNumber(size)) return false;
    text.resize(size);
    return size == 0 || std::fread(text.data(), 1, size, file_) == size;
  }
  template <typename Number>
  bool GetNumber(Number& value) {
    return std::fread(&value, sizeof value, 1, file_) == 1;
  }
  bool Decode(BalanceLine& b) {
    uint8_t holds = 0;
    // The chain stops at the first field that cannot be read, so after a false result the line may
    // be half filled and must not be used.
    const bool read = Get(b.type) && Get(b.loan) && Get(b.concept_code) && GetNumber(b.opening) &&
                      GetNumber(b.capital) && GetNumber(b.prepaid) && GetNumber(b.owed) &&
                      GetNumber(b.closing) && GetNumber(b.current) && GetNumber(holds);
    b.holds = holds != 0;
    return read;
  }
  bool Decode(ReconcileFlag& f) {
    uint32_t rows = 0;
    if (!(Get(f.severity) && Get(f.check) && Get(f.type) && Get(f.loan) && Get(f.concept_code) &&
          GetNumber(rows)))
      return false;
    // The same flag is reused from record to record, so this also drops rows left from a longer
    // one.
    f.rows.resize(rows);
    for (FlaggedRow& row : f.rows) {
      if (!(Get(row.period) && GetNumber(row.sequence))) return false;
    }
    return Get(f.message);
  }

 private:
  std::FILE* file_;
};

}  // namespace

// An entry is null when making its file failed. Closing the others frees their disk space, as
// their names are already gone.
ReconcileSpill::~ReconcileSpill() {
  for (auto* files : {&balances_, &flags_}) {
    for (auto& [type, file] : *files) {
      if (file != nullptr) std::fclose(file);
    }
  }
}

Status ReconcileSpill::FileOf(std::map<std::string, std::FILE*>& files, const std::string& type,
                              std::FILE** out) {
  // A new type gets a null slot, filled through this reference. If making the file fails the slot
  // stays null, and the type's next line tries again.
  std::FILE*& file = files[type];
  if (file == nullptr) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tolvs-reconcile-XXXXXX";
    // mkstemp writes the chosen name over the X's, so `path` then holds the real name for unlink.
    const int fd = mkstemp(path.data());
    if (fd < 0) return SystemError("cannot make it in " + path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    file = fdopen(fd, "w+b");
    if (file == nullptr) {
      close(fd);
      return SystemError("cannot open it");
    }
  }
  *out = file;
  return Status::Ok();
}

Status ReconcileSpill::AddBalance(BalanceLine line) {
  std::FILE* file = nullptr;
  TOLVS_RETURN_IF_ERROR(FileOf(balances_, line.type, &file));
  record_.clear();
  Encode(line, record_);
  // The write is buffered, so a full disk may show only at the flush in Each.
  if (std::fwrite(record_.data(), 1, record_.size(), file) != record_.size())
    return SystemError("cannot write it");
  return Status::Ok();
}

Status ReconcileSpill::AddFlag(ReconcileFlag flag) {
  std::FILE* file = nullptr;
  TOLVS_RETURN_IF_ERROR(FileOf(flags_, flag.type, &file));
  record_.clear();
  Encode(flag, record_);
  if (std::fwrite(record_.data(), 1, record_.size(), file) != record_.size())
    return SystemError("cannot write it");
  return Status::Ok();
}

template <typename Line>
Status ReconcileSpill::Each(std::map<std::string, std::FILE*>& files,
                            const std::function<Status(const Line&)>& each) {
  Line line;
  for (auto& [type, file] : files) {
    // A stream must be flushed or repositioned between writing and reading. The flush is checked
    // here because rewind reports no error.
    if (std::fflush(file) != 0) return SystemError("cannot write it");
    std::rewind(file);
    SpillReader reader(file);
    while (reader.Decode(line)) TOLVS_RETURN_IF_ERROR(each(line));
    // Decode returns false both at the end and on a read error; this tells them apart.
    if (std::ferror(file)) return SystemError("cannot read it");
    std::clearerr(file);
    // Back to the end, so that lines added later follow the existing ones.
    if (std::fseek(file, 0, SEEK_END) != 0) return SystemError("cannot read it");
  }
  return Status::Ok();
}

Status ReconcileSpill::EachBalance(const std::function<Status(const BalanceLine&)>& each) {
  return Each(balances_, each);
}

Status ReconcileSpill::EachFlag(const std::function<Status(const ReconcileFlag&)>& each) {
  return Each(flags_, each);
}

}  // namespace tolvs::payroll
