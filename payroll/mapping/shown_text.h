// Stored text as it appears in a message: quoted, printable ASCII as it is, every other byte as \xNN, so a
// message shows exactly the bytes that were refused.
#ifndef TOLVS_PAYROLL_MAPPING_SHOWN_TEXT_H_
#define TOLVS_PAYROLL_MAPPING_SHOWN_TEXT_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace tolvs::payroll {

inline std::string EscapedText(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string ShownText(std::string_view text) { return "'" + EscapedText(text) + "'"; }

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_SHOWN_TEXT_H_
