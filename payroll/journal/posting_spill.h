// The by-loan postings of a journal's concepts, set aside while the period's entries are summed in entry
// order and read back a concept after the other, as the journal posts them.
#ifndef TOLVS_PAYROLL_JOURNAL_POSTING_SPILL_H_
#define TOLVS_PAYROLL_JOURNAL_POSTING_SPILL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Lists of (loan, cents), each read back in the order added. A list keeps up to kBufferBytes in memory; the
// rest goes, in chunks, to one temporary file of the process (removed however it ends), so that a period of
// any size holds a few buffers and not its postings.
class PostingSpill {
 public:
  static constexpr std::size_t kBufferBytes = 16 * 1024;

  PostingSpill() = default;
  PostingSpill(const PostingSpill&) = delete;
  PostingSpill& operator=(const PostingSpill&) = delete;
  ~PostingSpill();

  // A new, empty list: its number.
  std::size_t NewList();
  Status Add(std::size_t list, std::string_view loan, int64_t cents);
  // Calls `each` with every posting of `list`, in the order added.
  Status Each(std::size_t list, const std::function<void(std::string_view loan, int64_t cents)>& each);

 private:
  struct List {
    std::string buffer;                                 // postings not yet in the file
    std::vector<std::pair<off_t, std::size_t>> chunks;  // where the others are, in order
  };
  Status Flush(List& list);

  std::vector<List> lists_;
  int fd_ = -1;
  off_t end_ = 0;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_JOURNAL_POSTING_SPILL_H_
