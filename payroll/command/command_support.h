// What every command of `tolvs` shares: exit statuses, how a command is added, opening the payroll database
// and reporting a failure.
#ifndef TOLVS_PAYROLL_COMMAND_COMMAND_SUPPORT_H_
#define TOLVS_PAYROLL_COMMAND_COMMAND_SUPPORT_H_

#include <functional>
#include <memory>
#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace CLI {
class App;
}

namespace tolvs::payroll {

// Exit statuses: the work was done; it failed (the message says what and for which loan); bad usage.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

// The help of --safe-csv, which the commands that write CSV take.
inline constexpr const char* kSafeCsvHelp =
    "In CSV, write stored text that a spreadsheet would run as a formula (a cell beginning with = + - @, a "
    "tab "
    "or a carriage return) with a ' before it; numbers stay numbers";

// A subcommand added to the command line, and what runs it once it was chosen; answers the exit status.
struct AddedCommand {
  CLI::App* command = nullptr;
  std::function<int()> run;
};

// Prints "tolvs: error: <message>" on standard error and answers kFailed.
int Fail(const Status& status);
// Adds --period N (CPR.PERIODO: 1 to 9, 1 by default, shown in --help) to `command`, read into *period.
CLI::Option* AddPeriodOption(CLI::App* command, int* period);
// Opens an existing payroll database, refusing one without the payroll schema.
Status OpenPayroll(const std::string& where, std::unique_ptr<Database>* db);
// Opens (SQLite: makes) the database a new payroll goes into. A PostgreSQL database that does not exist is
// not made: the message says to create it.
Status OpenNewDatabase(const std::string& where, std::unique_ptr<Database>* db);
// A new payroll database: the file may be new or empty, never one that holds data.
Status CreatePayroll(const std::string& where, std::unique_ptr<Database>* db);
// What `tolvs init` makes: a new payroll database holding the module's system variables at their defaults.
Status InitPayroll(const std::string& where, std::unique_ptr<Database>* db);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMAND_COMMAND_SUPPORT_H_
