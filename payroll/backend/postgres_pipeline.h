// Statements of the host's own sent together: libpq's pipeline mode, where the server runs each as it would
// alone and in their order, but they travel in one go and their answers come back together, so that a batch
// costs about one round trip instead of one a statement.
#ifndef TOLVS_PAYROLL_BACKEND_POSTGRES_PIPELINE_H_
#define TOLVS_PAYROLL_BACKEND_POSTGRES_PIPELINE_H_

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "payroll/backend/database.h"

namespace tolvs::payroll::postgres {

// The parameters as libpq takes them, in text: *values points into *texts, and NULL is a null pointer.
void ParamTexts(const std::vector<Value>& params, std::vector<std::string>* texts,
                std::vector<const char*>* values);

// Runs the statement prepared as `name` on `conn` once for each element of `params`, as one pipeline ended
// by a single sync; the first that fails gives the status and its index in *failed (params.size() when none
// did), and the server skips the rest. Inside a transaction the sync commits nothing. The answers wait on
// the socket until all are sent: a statement that answers with rows would fill it, so only statements that
// return none (an UPDATE, an INSERT) go this way, a bounded number at a time.
Status ExecutePipelined(PGconn* conn, const std::string& name, const std::vector<std::vector<Value>>& params,
                        std::size_t* failed);

}  // namespace tolvs::payroll::postgres

#endif  // TOLVS_PAYROLL_BACKEND_POSTGRES_PIPELINE_H_
