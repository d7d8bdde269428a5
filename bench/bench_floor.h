// The floor of a run: the bare library (SQLite, or libpq on a server) running exactly the statements the
// module handed over in that run, on the same database. What no host of the module could go below.
#ifndef TOLVS_BENCH_BENCH_FLOOR_H_
#define TOLVS_BENCH_BENCH_FLOOR_H_

#include <string>
#include <vector>

namespace tolvs::bench {

// The statements in a capture file written by RunOne, in their order; none when it cannot be read.
std::vector<std::string> ReadCapture(const std::string& capture);

// Seconds the bare library takes on the captured statements, in one read transaction: SQLite preparing,
// stepping every row and finalising; libpq running each and taking its rows. `location` is a SQLite file, or
// with `server` a libpq URI. Errors of the statements are not looked at. Fails when it cannot connect to the
// server.
double Floor(const std::string& location, bool server, const std::string& capture);

}  // namespace tolvs::bench

#endif  // TOLVS_BENCH_BENCH_FLOOR_H_
