// HostData: the module's whole view of the payroll host's data.
//
// The host implements this class; the module reaches it through the thread's binding (host/binding.h).
// Record buffers, row buffers and the trace file belong to the calling thread; the globals and the entries
// queue are one per process. The module never keeps a reference to any of them from one call to the next.
// Operations that touch a database report through the error texts, never by throwing; the one exception a
// host may raise through the module is its own, from StopWithMessage, when the user ends the run.
#ifndef TOLVS_HOST_HOST_DATA_H_
#define TOLVS_HOST_HOST_DATA_H_

#include <string_view>

#include "host/records.h"

namespace tolvs {

// The tables the module reads through pass-through statements.
enum class Table { LIB, MNDC, DCPT };
std::string_view TableName(Table table);

class HostData {
 public:
  HostData() = default;
  HostData(const HostData&) = delete;
  HostData& operator=(const HostData&) = delete;
  virtual ~HostData() = default;

  // Record buffers, positioned by the host before the call. Reads and writes act on the buffer only.
  virtual MspRecord& MSP() = 0;
  virtual CmpRecord& CMP() = 0;
  virtual CprRecord& CPR() = 0;
  virtual TnmRecord& TNM() = 0;
  virtual MamRecord& MAM() = 0;

  // Row buffers of the pass-through tables, filled by ReadNext.
  virtual LibRow& LIB() = 0;
  virtual MndcRow& MNDC() = 0;
  virtual DcptRow& DCPT() = 0;

  // Process-wide globals and the entry buffer of GLO:TAB_N.
  virtual Globals& GLO() = 0;
  virtual TabNEntry& TAB_N() = 0;

  // Stores the MSP buffer over the current loan row. Failure is the host's to record; the buffer is kept.
  virtual void RewriteLoan() = 0;

  // Loads CMP for the class code in CMP().CLASE_PRE. On a miss the host decides what the buffer holds.
  virtual void FetchLoanClass() = 0;

  // Hands `statement` to `table` as a pass-through statement and clears that table's row buffer. Success or
  // failure shows in LastError and LastBackendError, which this call sets (blank on success); rows are then
  // read with ReadNext.
  virtual void PassThrough(Table table, std::string_view statement) = 0;

  // Fills the table's row buffer with the next row of its last statement. False at the end of the rows or on
  // error (the error texts then say which); the row buffer is then left as it was.
  virtual bool ReadNext(Table table) = 0;

  // The host's text of the last data error on `table`, blank when there was none.
  virtual std::string_view LastError(Table table) = 0;
  // The database's own message for the last error on `table`, blank when there was none.
  virtual std::string_view LastBackendError(Table table) = 0;

  // Shows `message` to the user. Returns when the user lets the run continue; when the user ends the run, the
  // host unwinds with an exception of its own and the call does not return.
  virtual void StopWithMessage(std::string_view message) = 0;

  // Puts `text` on the user's clipboard (or wherever the host keeps it for the user to inspect).
  virtual void CopyToClipboard(std::string_view text) = 0;

  // Appends the entry buffer to GLO:TAB_N. The buffer keeps its contents for the next entry.
  virtual void AppendEntry() = 0;

  // Appends one record to the trace file RRU. A host that has no trace file open drops it.
  virtual void AppendTrace(const TraceRecord& record) = 0;
};

// Appends an entry to GLO:TAB_N: the concept cut to 4 bytes and the amount go into the entry buffer,
// whose other fields carry over, and the buffer is appended.
void PostEntry(HostData& host, std::string_view concept_code, Amount amount);

// Hands a built statement to a table (see HostData::PassThrough); the caller then examines the error texts.
void RunSqlQuery(HostData& host, Table table, std::string_view statement);

}  // namespace tolvs

#endif  // TOLVS_HOST_HOST_DATA_H_
