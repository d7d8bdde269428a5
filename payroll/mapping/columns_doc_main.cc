// Prints docs/columns.md: build/tolvs_columns_doc > docs/columns.md
#include <iostream>

#include "payroll/mapping/column_reference.h"

int main() {
  std::cout << tolvs::payroll::ColumnReference();
  // Exits with 1 when the stream has failed by this point.
  return std::cout ? 0 : 1;
}
