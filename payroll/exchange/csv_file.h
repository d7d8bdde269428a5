// A CSV file as RFC 4180 writes it: fields separated by commas, records by CRLF or LF, a field in double
// quotes holding commas, line breaks and doubled quotes. A UTF-8 byte-order mark at the start is skipped; a
// file that is not UTF-8, or larger than kMaxCsvBytes, is refused whole.
#ifndef TOLVS_PAYROLL_EXCHANGE_CSV_FILE_H_
#define TOLVS_PAYROLL_EXCHANGE_CSV_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

// The most bytes of CSV read: a table of a payroll is far below it, and a file above it is not read into
// memory.
inline constexpr std::size_t kMaxCsvBytes = std::size_t{256} << 20;

struct CsvCell {
  std::string text;
  bool quoted = false;  // written in double quotes: "" is empty text, where an unquoted empty cell is none
};

struct CsvRecord {
  int line = 0;  // the line of the file the record starts on, from 1
  std::vector<CsvCell> cells;
};

// Parses `text`, the whole file; `name` leads the messages ("rates.csv: line 3: ..."). A line that is empty
// makes no record (a file ending in a line break has none after it).
Status ParseCsv(std::string_view text, const std::string& name, std::vector<CsvRecord>* records);
// Reads and parses the file at `path`.
Status ReadCsvFile(const std::string& path, std::vector<CsvRecord>* records);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXCHANGE_CSV_FILE_H_
