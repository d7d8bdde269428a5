/*
 * Builds SQL text literals from field values.
 */
#include "host/host_services.h"

#include "host/text.h"

namespace tolvs {

std::string QuoteSqlLiteral(std::string_view value) {
  // Cutting at the NUL first lets spaces just before it be trimmed too.
  value = RTrim(value.substr(0, value.find('\0')));
  std::string literal;
  literal.reserve(value.size() + 2);
  literal += '\'';
  for (char c : value) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  literal += '\'';
  return literal;
}

}  // namespace tolvs
