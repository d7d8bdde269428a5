// The messages between a run and its worker processes, over pipes: a request is a chunk of loan keys, a reply
// the results of those loans in the same order. Both ends are the same executable, so records travel as their
// bytes.
#ifndef TOLVS_PAYROLL_RUN_WORKER_PROTOCOL_H_
#define TOLVS_PAYROLL_RUN_WORKER_PROTOCOL_H_

#include <string>
#include <vector>

#include "payroll/period/loan_result.h"

namespace tolvs::payroll {

// A request: the count of keys, then each key with its length; no keys tells the worker to end.
std::string EncodeKeys(const std::vector<std::string>& keys);
bool DecodeKeys(const std::string& in, std::vector<std::string>* keys);

// Appends `result` to `out` / reads one from `in` at `*at`; false when `in` is cut short.
void EncodeResult(const LoanResult& result, std::string* out);
bool DecodeResult(const std::string& in, std::size_t* at, LoanResult* result);

// Whole frames (a 4-byte length, then the bytes) over a pipe; false when the other end is gone (EPIPE or end
// of file) or the descriptor failed.
bool WriteFrame(int fd, const std::string& bytes);
bool ReadFrame(int fd, std::string* bytes);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RUN_WORKER_PROTOCOL_H_
