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
  // The same failure with `context` in front: "opening demo.db: file is not a database". A failure of an
  // earlier write is left as it is.
  Status Context(const std::string& context) const {
    return ok() || earlier_write_ ? *this : Error(context + ": " + message_);
  }
  // The same failure, as one of a write queued earlier that the operation returning it only learnt of: its
  // message already says whose write it was, and the context of whatever learnt of it does not apply.
  Status OfEarlierWrite() const {
    Status s = *this;
    s.earlier_write_ = !ok();
    return s;
  }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  bool earlier_write_ = false;
  std::string message_;
};

#define TOLVS_RETURN_IF_ERROR(expr)       \
  do {                                    \
    ::tolvs::payroll::Status s_ = (expr); \
    if (!s_.ok()) return s_;              \
  } while (0)

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_STATUS_H_
