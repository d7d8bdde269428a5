// Stored text as messages show it, and where cutting it would break a character.
//
// Text sizes count bytes. Stored text is UTF-8 where it is not plain ASCII, so a cut at a byte count can land
// inside a character; these helpers tell where it does and keep messages readable whatever a value holds.
#ifndef TOLVS_PAYROLL_MAPPING_MESSAGE_TEXT_H_
#define TOLVS_PAYROLL_MAPPING_MESSAGE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvs::payroll {

// How many bytes of a message a shown text may take before it is cut.
inline constexpr std::size_t kShownBytes = 40;

// `text` as a message shows it: control bytes, and bytes that are not part of a UTF-8 character, written as
// \xNN; longer than kShownBytes, it is cut on a character boundary and "..." marks the cut.
std::string EscapedForMessage(std::string_view text);
// As EscapedForMessage, never cut: stored text in a cell of a table, on a line of its own.
std::string EscapedWhole(std::string_view text);
// EscapedForMessage between single quotes: 'P-0001', 'A\x01B', 'first forty bytes...'.
std::string QuotedForMessage(std::string_view text);

// Whether keeping only the first `bytes` bytes of `text` would split a UTF-8 character. False when the text
// fits, when the cut falls between characters, and where the text is not UTF-8 at that point (a byte that
// begins no character is not split).
bool CutSplitsCharacter(std::string_view text, std::size_t bytes);

// The number of characters of `text` when it is valid UTF-8, else std::string_view::npos.
std::size_t Utf8Characters(std::string_view text);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_MESSAGE_TEXT_H_
