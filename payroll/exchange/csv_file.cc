/*
 * Splits CSV text into records of cells, keeping the line each record starts on and whether each
 * cell was quoted. ReadCsvFile loads the whole file under a size limit and hands it to ParseCsv,
 * which drops a byte order mark, checks the encoding and then walks the text once. A refusal can
 * leave earlier records in the vector, so the status must be checked before they are used.
 */
#include "payroll/exchange/csv_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The line of the first line of `text` that is not UTF-8, from 1, or 0 when every line is.
int FirstNonUtf8Line(std::string_view text) {
  int line = 1;
  for (std::size_t start = 0; start < text.size(); ++line) {
    // Cutting at line feeds splits no character, since that byte never occurs inside a multi-byte
    // UTF-8 one.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (!IsUtf8(text.substr(start, end - start))) return line;
    start = end + 1;
  }
  return 0;
}

}  // namespace

Status ParseCsv(std::string_view text, const std::string& name, std::vector<CsvRecord>* records) {
  records->clear();
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (const int bad = FirstNonUtf8Line(text); bad != 0) {
    return Status::Error(name + ": line " + std::to_string(bad) +
                         ": the file is not UTF-8 text; save it as CSV UTF-8");
  }
  std::size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    CsvRecord record{line, {}};
    // An empty line makes no record.
    if (text[i] == '\n' || text.substr(i, 2) == "\r\n") {
      i += text[i] == '\n' ? 1 : 2;
      ++line;
      continue;
    }
    bool end_of_record = false;
    while (!end_of_record) {
      // Each pass reads one cell and then what follows it. For "a," at the end of the text, the
      // comma leads to one more pass, which adds an empty second cell.
      CsvCell cell;
      if (i < text.size() && text[i] == '"') {
        cell.quoted = true;
        const int opened = line;
        for (++i;; ++i) {
          if (i >= text.size()) {
            return Status::Error(name + ": line " + std::to_string(opened) +
                                 ": a quoted field is not closed by a double quote");
          }
          // Two quotes in a row stand for one and the field goes on; a single one closes it. So
          // "a""b" in quotes gives a"b.
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              cell.text += '"';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          // Line breaks inside quotes belong to the cell but still count, or later messages would
          // name too low a line.
          line += text[i] == '\n';
          cell.text += text[i];
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && text.substr(i, 2) != "\r\n") {
          if (text[i] == '"') {
            return Status::Error(name + ": line " + std::to_string(line) +
                                 ": a double quote inside a field that does not start with one; quote the "
                                 "field and double the quote");
          }
          cell.text += text[i++];
        }
      }
      record.cells.push_back(std::move(cell));
      if (i >= text.size()) {
        end_of_record = true;
      } else if (text[i] == ',') {
        ++i;
      } else if (text[i] == '\n' || text.substr(i, 2) == "\r\n") {
        i += text[i] == '\n' ? 1 : 2;
        ++line;
        end_of_record = true;
      } else {
        return Status::Error(name + ": line " + std::to_string(line) +
                             ": text after a quoted field's closing quote; a field is quoted whole");
      }
    }
    records->push_back(std::move(record));
  }
  return Status::Ok();
}

Status ReadCsvFile(const std::string& path, std::vector<CsvRecord>* records) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("cannot open " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  // The last read usually falls short and fails, yet its bytes count, hence the test of gcount.
  // Checking the size after each block stops an oversized file at most one buffer past the limit.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxCsvBytes) {
      return Status::Error(path + ": the file is larger than " + std::to_string(kMaxCsvBytes >> 20) +
                           " MiB; split it and import the parts");
    }
  }
  if (in.bad()) return Status::Error("reading " + path + ": " + std::strerror(errno));
  return ParseCsv(text, path, records);
}

}  // namespace tolvs::payroll
