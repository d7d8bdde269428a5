// The floors of a run: the bare library (SQLite, or libpq on a server) running exactly the statements the
// module handed over in that run, on the same database. Two of them: as given, each statement prepared from
// its own text; and bound, as the host runs them, each statement turned into its shape and literals by the
// host's ParameterizeLiterals (payroll/backend/literal_params.h), each shape prepared once and run again with
// the literals bound, and a statement with no shape run as its text. The bound floor is what no host that
// binds the module's literals could go below.
#ifndef TOLVS_BENCH_BENCH_FLOOR_H_
#define TOLVS_BENCH_BENCH_FLOOR_H_

#include <string>
#include <vector>

namespace tolvs::bench {

enum class FloorKind { AsGiven, Bound };

struct FloorResult {
  double seconds = 0;
  long failed = 0;          // statements that failed (bound: failed as their text too)
  std::string first_error;  // the first failure's message, "" for none
};

// The statements in a capture file written by RunOne, in their order; none when it cannot be read.
std::vector<std::string> ReadCapture(const std::string& capture);

// Seconds the bare library takes on the statements `sql`, in one read transaction, every row read: SQLite
// stepping each statement to its end; libpq taking each one's whole result. `location` is a SQLite file, or
// with `server` a libpq URI, on which the session is set as the host sets its reading session. The bound
// floor's time includes taking each statement's literals out. A statement that fails is counted and the
// next ones run (on the server in a new transaction). Fails when it cannot open the database or connect.
FloorResult Floor(const std::string& location, bool server, const std::vector<std::string>& sql,
                  FloorKind kind);

}  // namespace tolvs::bench

#endif  // TOLVS_BENCH_BENCH_FLOOR_H_
