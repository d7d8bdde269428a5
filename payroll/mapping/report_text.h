// Text as the reports print it: CSV fields, JSON strings and numbers, and table cells aligned by display
// width.
#ifndef TOLVS_PAYROLL_MAPPING_REPORT_TEXT_H_
#define TOLVS_PAYROLL_MAPPING_REPORT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvs::payroll {

// How CSV writes a cell of stored text: as stored, or safe to open in a spreadsheet, which would run a cell
// that begins with = + - @, a tab or a carriage return as a formula. A safe cell of that kind gets a ' before
// it (the spreadsheet's mark of text) and is quoted; a cell that is wholly a number (-5, +1.5e3) is a number
// to the spreadsheet, never a formula, and stays as it is.
enum class CsvCells { AsStored, SpreadsheetSafe };

// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text, CsvCells cells = CsvCells::AsStored);
// Whether `text` is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text);
// Columns on a terminal: one per character, and one per byte that is not part of a UTF-8 character.
std::size_t DisplayWidth(std::string_view text);
// `text` filled with spaces to `width` columns, on the right (left-aligned) or on the left.
std::string Cell(std::string_view text, std::size_t width, bool right = false);
// A JSON string of `text`, which must be UTF-8; control characters are escaped.
std::string JsonString(std::string_view text);
// The shortest text that reads back as `value` (finite).
std::string NumberText(double value);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_REPORT_TEXT_H_
