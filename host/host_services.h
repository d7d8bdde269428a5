// HostServices: the four services of the host's own library that the module calls.
//
// Text arguments carry no meaning in their trailing spaces. An optional argument that the call leaves out is
// std::nullopt, told apart from one passed as a value. No result is tested for failure by the module; a text
// result that is not a number reads as 0 where the module needs a number (ReadNumber).
#ifndef TOLVS_HOST_HOST_SERVICES_H_
#define TOLVS_HOST_HOST_SERVICES_H_

#include <optional>
#include <string>
#include <string_view>

#include "host/types.h"

namespace tolvs {

// The value as a complete SQL literal, ready to follow "=": trailing spaces removed, a NUL and everything
// after it dropped (a text value ends at its terminator), single quotes doubled, the whole in single quotes.
// Every other byte stands for itself, so the literal reads back as exactly that value on SQLite and on a
// PostgreSQL server with standard_conforming_strings on.
std::string QuoteSqlLiteral(std::string_view value);

class HostServices {
 public:
  HostServices() = default;
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;
  virtual ~HostServices() = default;

  // FNSQLFMT: `value` written as an SQL literal. The default is QuoteSqlLiteral; a host overrides it only
  // to observe the call, never to quote differently.
  virtual std::string FNSQLFMT(std::string_view value) { return QuoteSqlLiteral(value); }

  // LEERVSV: the current value of the system variable `name`, or `default_value` when it has none.
  // `flag`, `description` and `type` describe the variable to the host. The two last texts are always left
  // out by the module.
  virtual std::string LEERVSV(std::string_view name, Byte flag, std::string_view description,
                              std::string_view type, std::string_view default_value,
                              std::optional<std::string_view> extra1 = std::nullopt,
                              std::optional<std::string_view> extra2 = std::nullopt) = 0;

  // O_SLDMSP: the outstanding balance of loan `loan` under concept `concept_code`, in currency units; 0 or
  // less means nothing is owed. The third option 1 asks for the overdue part of the balance.
  virtual Amount O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte option1, Byte option2,
                          std::optional<Byte> option3 = std::nullopt) = 0;

  // VARCPTGEN: the value of variable `variable` attached to concept `concept_code`, as text; empty when the
  // concept has no such variable.
  virtual std::string VARCPTGEN(std::string_view concept_code, std::string_view arg2, std::string_view arg3,
                                std::string_view variable, Byte option) = 0;
};

}  // namespace tolvs

#endif  // TOLVS_HOST_HOST_SERVICES_H_
