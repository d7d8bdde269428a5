/*
 * Ends each record with a newline, so records come without one.
 */
#include "payroll/run/trace_file.h"

namespace tolvs::payroll {

void TraceFile::Write(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    file_.Write(line);
    file_.Write("\n");
  }
}

}  // namespace tolvs::payroll
