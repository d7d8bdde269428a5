/*
 * Keeps many lists of postings as packed bytes, in memory until a list's buffer fills and then in
 * one temporary file shared by them all. Adding appends to the list's buffer; a full buffer is
 * written at the file's end and its offset and size are noted in the list. Reading back goes
 * through those chunks in order and then the buffer, so lists whose chunks lie interleaved in the
 * file still come back separately.
 */
#include "payroll/journal/posting_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvs::payroll {
namespace {

// A posting as bytes: the loan's length (4 bytes), the loan, the cents (8 bytes), in this machine's order.
void Append(std::string& out, std::string_view loan, int64_t cents) {
  // Loan "A17" with any amount takes 4 + 3 + 8 = 15 bytes.
  const auto length = static_cast<uint32_t>(loan.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(loan);
  out.append(reinterpret_cast<const char*>(&cents), sizeof cents);
}

// Calls `each` with every posting of `bytes`, which holds whole postings only.
void Decode(std::string_view bytes, const std::function<void(std::string_view, int64_t)>& each) {
  while (!bytes.empty()) {
    uint32_t length = 0;
    // Copied with memcpy because a loan of any length leaves the numbers after it unaligned.
    std::memcpy(&length, bytes.data(), sizeof length);
    bytes.remove_prefix(sizeof length);
    const std::string_view loan = bytes.substr(0, length);
    bytes.remove_prefix(length);
    int64_t cents = 0;
    std::memcpy(&cents, bytes.data(), sizeof cents);
    bytes.remove_prefix(sizeof cents);
    // `loan` points into the caller's bytes and holds only during this call; a callback that keeps
    // it must copy it.
    each(loan, cents);
  }
}

Status SystemError(const std::string& what) {
  return Status::Error("the journal's temporary file: " + what + ": " + std::strerror(errno));
}

}  // namespace

PostingSpill::~PostingSpill() {
  if (fd_ >= 0) close(fd_);
}

std::size_t PostingSpill::NewList() {
  lists_.emplace_back();
  return lists_.size() - 1;
}

Status PostingSpill::Add(std::size_t list, std::string_view loan, int64_t cents) {
  List& l = lists_[list];
  Append(l.buffer, loan, cents);
  // Tested after a whole posting is in, so a chunk never splits one, which Decode relies on. A
  // buffer of 16380 bytes given 15 more is written as 16395.
  return l.buffer.size() >= kBufferBytes ? Flush(l) : Status::Ok();
}

Status PostingSpill::Flush(List& list) {
  if (fd_ < 0) {
    // Made and unlinked at once: nothing of it outlives the process.
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tolvs-journal-XXXXXX";
    // mkstemp puts the real name over the X's, so the path must be writable, and unlink needs the
    // changed text.
    fd_ = mkstemp(path.data());
    if (fd_ < 0) return SystemError("cannot make it in " + path.substr(0, path.rfind('/')));
    unlink(path.c_str());
  }
  std::size_t written = 0;
  while (written < list.buffer.size()) {
    // pwrite may take fewer bytes than asked, so the loop goes on from what was written.
    const ssize_t n = pwrite(fd_, list.buffer.data() + written, list.buffer.size() - written,
                             end_ + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SystemError("cannot write it");
    written += static_cast<std::size_t>(n);
  }
  // Noted only once all bytes are out: after an error the buffer and end_ are unchanged. A first
  // chunk of 16395 bytes is noted as (0, 16395) and the next starts at 16395.
  list.chunks.emplace_back(end_, list.buffer.size());
  end_ += static_cast<off_t>(list.buffer.size());
  list.buffer.clear();
  return Status::Ok();
}

Status PostingSpill::Each(std::size_t list, const std::function<void(std::string_view, int64_t)>& each) {
  // `each` must not add lists or postings to this spill: that could move or change what `l` refers
  // to.
  const List& l = lists_[list];
  std::string chunk;
  for (const auto& [offset, size] : l.chunks) {
    chunk.resize(size);
    std::size_t read = 0;
    while (read < size) {
      const ssize_t n = pread(fd_, chunk.data() + read, size - read, offset + static_cast<off_t>(read));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return SystemError("cannot read it back");
      read += static_cast<std::size_t>(n);
    }
    Decode(chunk, each);
  }
  // What is still in the buffer was added last, so it comes after the chunks.
  Decode(l.buffer, each);
  return Status::Ok();
}

}  // namespace tolvs::payroll
