// A small realistic payroll for trying the system: several loan classes, two payroll types, and loans of
// every kind (interest modes A and V, generated installments, pending amounts, fixed and computed insurance,
// class and currency late interest).
#ifndef TOLVS_PAYROLL_SETUP_DEMO_DATA_H_
#define TOLVS_PAYROLL_SETUP_DEMO_DATA_H_

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Fills an empty payroll database (schema created) with the sample, in one transaction.
Status WriteDemoData(Database& db);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SETUP_DEMO_DATA_H_
