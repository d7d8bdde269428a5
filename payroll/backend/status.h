// Errors as values inside the payroll host: a Status is ok, or carries a message with its context.
#ifndef TOLVS_PAYROLL_BACKEND_STATUS_H_
#define TOLVS_PAYROLL_BACKEND_STATUS_H_

#include <string>
#include <utility>

namespace tolvs::payroll {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  // The same failure with `context` in front: "opening demo.db: file is not a database".
  Status Context(const std::string& context) const { return ok() ? *this : Error(context + ": " + message_); }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

#define TOLVS_RETURN_IF_ERROR(expr)       \
  do {                                    \
    ::tolvs::payroll::Status s_ = (expr); \
    if (!s_.ok()) return s_;              \
  } while (0)

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_STATUS_H_
