// Standard output as every command of `tolvs` writes it, and the check that it was written whole.
//
// std::cout and stdio's stdout both write through the one stdio stream, in the order the command printed.
// A write that fails there (a full disk, an I/O error) is remembered with the system's reason, so that the
// command fails at its end however much it printed after it.
#ifndef TOLVS_PAYROLL_COMMAND_STANDARD_OUTPUT_H_
#define TOLVS_PAYROLL_COMMAND_STANDARD_OUTPUT_H_

namespace tolvs::payroll {

// Puts std::cout on a buffer that writes to stdout and keeps the reason of its first failed write. Called
// once, before anything is printed.
void WatchStandardOutput();

// Flushes standard output and answers `status`, or kFailed when anything printed did not reach it whole,
// saying on standard error "tolvs: error: cannot write the output: <reason>". A status that already says
// the work failed is kept. `committed`: the command changed the database and that change is committed, so
// the message adds that only the report was lost (running the command again is not what the user wants).
int FinishOutput(int status, bool committed = false);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMAND_STANDARD_OUTPUT_H_
