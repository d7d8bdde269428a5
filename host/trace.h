// Trace lines: built from labels and values, appended to the trace file RRU as one 1500-character record.
#ifndef TOLVS_HOST_TRACE_H_
#define TOLVS_HOST_TRACE_H_

#include <string>
#include <string_view>

#include "host/host_data.h"
#include "host/types.h"

namespace tolvs {

// A date value in a trace line, written through the picture "d6.".
struct AsDate {
  DaySerial serial;
};

// Joins pieces left to right with nothing between them: text as it stands (padding included), a REAL by
// RealToText, a LONG as a signed integer, a date through "d6.".
class TraceLine {
 public:
  TraceLine& operator<<(std::string_view text) {
    text_.append(text);
    return *this;
  }
  TraceLine& operator<<(const char* text) { return *this << std::string_view(text); }
  TraceLine& operator<<(const std::string& text) { return *this << std::string_view(text); }
  TraceLine& operator<<(Real value);
  TraceLine& operator<<(Long value);
  TraceLine& operator<<(AsDate date);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Assigns the line to a trace record (cut after 1500 bytes, padded with spaces) and appends it. The
// outcome of the append is not tested.
void WriteTrace(HostData& host, const TraceLine& line);

}  // namespace tolvs

#endif  // TOLVS_HOST_TRACE_H_
