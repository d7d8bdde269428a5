// The loan classes a run touches, checked before any loan is computed: their concept codes as posted, and
// what the data lacks that silently takes a part of their loans' deductions.
#ifndef TOLVS_PAYROLL_PERIOD_CLASS_CHECKS_H_
#define TOLVS_PAYROLL_PERIOD_CLASS_CHECKS_H_

#include <map>
#include <string>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// What the run knows of one loan class before it runs.
struct ClassFacts {
  bool found = false;             // CMP has its row
  CmpRecord record;               // the row, when found
  bool no_currency_rate = false;  // late interest at a currency's rate, and MNDC has no rate for the month
  bool property_insured = false;  // its insurance concept has a property factor, so it needs an appraisal
};

// The concept codes a class posts under: CPTO_K, CPTO_I, CPTO_S and CPTO_IM, each cut to the 4 bytes an
// entry keeps.
constexpr std::size_t kPostedCodeBytes = 4;

// What the review of the classes finds: an error the run refuses, or a warning it prints.
struct ClassProblem {
  bool error = false;
  std::string class_code;
  std::string field;    // "CMP.CPTO_K"
  std::string value;    // as stored
  std::string message;  // as the run says it, the class named
};

// Reads the classes of `class_codes` for the period, as CheckClasses does, and adds every problem it finds to
// *problems instead of stopping at the first error. A class whose row cannot be read is not found.
Status ReviewClasses(Database& db, const std::vector<std::string>& class_codes, int year, int month,
                     std::map<std::string, ClassFacts>* classes, std::vector<ClassProblem>* problems);

// Reads the classes of `class_codes` for the period. Refuses two different codes of these classes that are
// posted as the same code (their amounts would merge in TAB_N), and a code whose cut would split a UTF-8
// character; adds a warning for each class whose code is cut.
Status CheckClasses(Database& db, const std::vector<std::string>& class_codes, int year, int month,
                    std::map<std::string, ClassFacts>* classes, std::vector<std::string>* warnings);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_CLASS_CHECKS_H_
