// The scratch copy a schedule projects on: an SQLite database in memory with the payroll's schema and the
// rows of one loan that the module and the close read, so that nothing a schedule runs reaches the payroll
// database.
#ifndef TOLVS_PAYROLL_SCHEDULE_SCHEDULE_SCRATCH_H_
#define TOLVS_PAYROLL_SCHEDULE_SCHEDULE_SCRATCH_H_

#include <memory>
#include <optional>
#include <string>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/schedule/simulation.h"

namespace tolvs::payroll {

// Makes the scratch database and copies into it, in one read transaction of `db`: for a loan MSP holds, its
// rows of every table the module reads; for a new loan (`new_loan` given), the rows of its type and class,
// the balance of its amount, and in *msp the loan itself, which InsertNewLoan stores once the first period
// is known. *type is the loan's payroll type. Refuses an unknown loan, a new loan that MSP holds already or
// whose options CheckNewLoanOptions refuses, and a new loan whose class has no CMP row.
Status MakeScratch(Database& db, const std::string& loan, const std::optional<LoanOptions>& new_loan,
                   std::unique_ptr<Database>* scratch, std::string* type, MspRecord* msp);

// The scratch copy of a loan MSP holds, as MakeScratch makes it, with the records of its type's closes: the
// CIE rows of the type and the CIE_VAL rows of the loan, so that a reopen on the copy puts back what those
// closes changed in the loan's rows. *type is the loan's payroll type.
Status MakeScratchWithCloses(Database& db, const std::string& loan, std::unique_ptr<Database>* scratch,
                             std::string* type);

// Stores the new loan `msp` in the scratch database, started the day before the period (year, month).
// Refuses a period whose CPR row has no first day F_INI.
Status InsertNewLoan(Database& scratch, MspRecord msp, const std::string& type, int year, int month);

// Puts `pay` as the net pay (NETO.VALOR) of the loan's employee in the period (year, month) of `type` in
// the scratch database, replacing any it holds for them.
Status PutNetPay(Database& scratch, const std::string& loan, const std::string& type, int year, int month,
                 double pay);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_SCHEDULE_SCRATCH_H_
