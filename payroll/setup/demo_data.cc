#include "payroll/setup/demo_data.h"

#include <cstdio>
#include <string>
#include <vector>

#include "payroll/setup/system_variables.h"

namespace tolvs::payroll {
namespace {

const char* const kDemo[] = {
    // Payroll types: monthly and fortnightly.
    "INSERT INTO TNM (TIPO_NOMINA, DIAS_MAX) VALUES ('M', 30), ('Q', 15)",
    // Loan classes: housing (currency late interest, computed insurance), free investment, vehicle,
    // calamity (capital only).
    "INSERT INTO CMP ("
    "CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO, CPTO_S, VALOR_MIN_SEG, CPTO_IM, TIPINT_IM, SUMA_PUNTOS, "
    "PUNTOS_IM, TASA_IM, MONEDAINTM) VALUES "
    "('VIV', 'K01', 'I01', 0, 'S01', 1000000, 'M01', 'Moneda', 'S', 2, 0, 'UVR'), "
    "('LIB', 'K02', 'I02', 0, '', 0, 'M02', 'Fija', 'N', 0, 24, ''), "
    "('VEH', 'K03', 'I03', 50000, 'S03', 0, 'M03', 'Fija', 'N', 0, 18, ''), "
    "('CAL', 'K04', '', 0, '', 0, '', 'Fija', 'N', 0, 0, '')",
    // Insurance factors per 1000 a year, and the appraisal code of guarantee H (mortgage).
    "INSERT INTO CPTVAR VALUES ('S01', 'Fct_Seg_Vida', '3'), ('S01', 'Fct_Seg_Inm', '1.2'), "
    "('S01', 'CAVAH', 'HIPOTECA'), ('S03', 'Fct_Seg_Vida', '2.5')",
    // Loans.
    "INSERT INTO MSP VALUES "
    "('P-0001', 'E-1001', 'VIV', 'M', '2022-03-01', 120000000, 5400, 30, 'A', 12, 30, 720, '2024-02-29', "
    "1440192, 'N', '0', 'H', 0), "
    "('P-0002', 'E-1002', 'VIV', 'M', '2023-06-15', 85000000, 3600, 30, 'V', 11.5, 30, 270, '2024-02-29', "
    "0, 'N', '0', 'H', 0), "
    "('P-0003', 'E-1003', 'LIB', 'M', '2023-09-01', 12000000, 1080, 30, 'A', 24, 30, 180, '2024-02-29', "
    "470668, 'N', '0', '', 0), "
    "('P-0004', 'E-1004', 'LIB', 'M', '2024-01-10', 6000000, 720, 30, 'V', 22, 30, 60, '2024-02-29', "
    "0, 'N', '0', '', 0), "
    "('P-0005', 'E-1005', 'VEH', 'M', '2023-02-01', 45000000, 1800, 30, 'A', 15, 30, 390, '2024-02-29', "
    "1070548, 'N', '0', '', 85000.5), "
    "('P-0006', 'E-1006', 'CAL', 'Q', '2024-01-05', 1500000, 360, 30, '', 0, 0, 60, NULL, "
    "125000, 'N', '0', '', 0), "
    "('P-0007', 'E-1007', 'LIB', 'Q', '2023-11-20', 3000000, 540, 30, 'A', 20, 30, 90, '2024-03-10', "
    "196100, 'N', '0', '', 0), "
    "('P-0008', 'E-1008', 'VIV', 'M', '2023-12-01', 800000, 720, 30, 'A', 12, 30, 60, '2024-02-29', "
    "37700, 'J', '0', 'H', 0), "
    "('P-0009', 'E-1009', 'VEH', 'Q', '2023-05-01', 30000000, 1800, 30, 'A', 16.5, 15, 300, '2024-02-29', "
    "740000, 'N', '0', '', 62000)",
    // Loan requests: P-0009 asks for its installment to be generated again.
    "INSERT INTO MAM VALUES ('P-0009', 'G'), ('P-0003', 'N')",
    // Balances: outstanding and overdue.
    "INSERT INTO SLD VALUES "
    "('P-0001', 'K01', 98500000, 0), ('P-0002', 'K01', 79800000, 1500000), ('P-0003', 'K02', 9700000, "
    "470668), "
    "('P-0004', 'K02', 5800000, 0), ('P-0005', 'K03', 33200000, 1070548), ('P-0006', 'K04', 1250000, 0), "
    "('P-0007', 'K02', 2500000, 0), ('P-0008', 'K01', 750000, 0), ('P-0009', 'K03', 24500000, 740000)",
    // Pending amounts: two embargo rows on P-0003 and one without a reference, which does not count.
    "INSERT INTO LIB VALUES "
    "('E-1003', 'P-0003', '2024-01-15', 4500000, 500000, 'EMB-2024-01'), "
    "('E-1003', 'P-0003', '2024-02-15', 1200000, 0, 'EMB-2024-02'), "
    "('E-1003', 'P-0003', '2024-02-20', 900000, 0, ''), "
    "('E-1006', 'P-0006', '2024-02-01', 1000000, 0, 'ANT-01')",
    // Appraisals: the latest of each loan's mortgage counts.
    "INSERT INTO DCPT VALUES "
    "('HIPOTECA', 'P-0001', '2022-02-10', '150000000.00'), ('HIPOTECA', 'P-0001', '2023-08-01', "
    "'165400000.50'), "
    "('HIPOTECA', 'P-0002', '2023-06-01', '110000000.00')",
};

}  // namespace

Status WriteDemoData(Database& db) {
  TOLVS_RETURN_IF_ERROR(db.Begin(true));
  std::vector<std::string> statements(std::begin(kDemo), std::end(kDemo));
  // Payroll periods of 2024 for both types; the fortnightly period is the first half of the month.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    char sql[200];
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES ('M', 2024, %d, "
                  "'2024-%02d-01', '2024-%02d-%02d'), "
                  "('Q', 2024, %d, '2024-%02d-01', '2024-%02d-15')",
                  month, month, month, kDays[month - 1], month, month, month);
    statements.push_back(sql);
  }
  // Monthly currency rates: UVR around 8% and USD around 5%, from January 2023 to December 2024.
  std::string rates = "INSERT INTO MNDC VALUES ";
  for (int i = 0; i < 24; ++i) {
    char row[160];
    std::snprintf(row, sizeof row,
                  "%s('UVR', '%04d-%02d-01', %.2f, %.2f), ('USD', '%04d-%02d-05', %.2f, %.2f)", i ? ", " : "",
                  2023 + i / 12, i % 12 + 1, 7.5 + 0.05 * i, 7.0 + 0.05 * i, 2023 + i / 12, i % 12 + 1,
                  4.8 + 0.02 * i, 4.6 + 0.02 * i);
    rates += row;
  }
  statements.push_back(rates);
  // The system variables read by the module, at their defaults, as `tolvs init` writes them.
  Status s = WriteSystemVariables(db);
  for (std::size_t i = 0; s.ok() && i < statements.size(); ++i) s = db.Execute(statements[i]);
  if (!s.ok()) {
    db.Rollback();
    return s.Context("writing the demo data");
  }
  return db.Commit();
}

}  // namespace tolvs::payroll
