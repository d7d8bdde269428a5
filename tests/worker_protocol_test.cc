// A loan's result crosses from a worker to the run exactly: every entry's bytes, whatever its concept's
// length or its texts' padding, and a frame cut short is refused rather than read as a shorter result.
#include "payroll/run/worker_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tolvs {
namespace {

using payroll::LoanResult;

TabNEntry Entry(std::string_view concept_code, double value, std::string_view employee,
                std::string_view loan) {
  TabNEntry e;
  e.Concepto = concept_code;
  e.Valor = value;
  e.EMPLEADO = employee;
  e.N_PRESTAMO = loan;
  return e;
}

TEST(WorkerProtocolTest, EntriesTravelByteForByte) {
  LoanResult sent;
  sent.loan = "P-1";
  sent.type = "M";
  sent.output.entries = {
      Entry("I01", 985000.125, "E-1", "P-1"),
      Entry("", -0.0, "E-1", "P-1"),  // late interest under a blank concept
      Entry("KAPI", 1e-300, std::string(30, 'e'), std::string(20, 'p')),  // every byte of every field used
      Entry("S ", 7, "E 1  ", "P 1 "),                                    // inner and trailing spaces kept
  };
  std::string frame;
  payroll::EncodeResult(sent, &frame);
  payroll::EncodeResult(sent, &frame);  // two results a frame, read one after the other
  std::size_t at = 0;
  for (int n = 0; n < 2; ++n) {
    LoanResult got;
    ASSERT_TRUE(payroll::DecodeResult(frame, &at, &got));
    ASSERT_EQ(got.output.entries.size(), sent.output.entries.size());
    for (std::size_t i = 0; i < sent.output.entries.size(); ++i) {
      const TabNEntry& a = sent.output.entries[i];
      const TabNEntry& b = got.output.entries[i];
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(a.Concepto.view(), b.Concepto.view());
      EXPECT_EQ(std::signbit(a.Valor), std::signbit(b.Valor));
      EXPECT_EQ(a.Valor, b.Valor);
      EXPECT_EQ(a.EMPLEADO.view(), b.EMPLEADO.view());
      EXPECT_EQ(a.N_PRESTAMO.view(), b.N_PRESTAMO.view());
    }
  }
  EXPECT_EQ(at, frame.size());
  for (std::size_t cut : {std::size_t{1}, frame.size() / 2 - 1, frame.size() / 4}) {
    std::size_t from = 0;
    LoanResult got;
    EXPECT_FALSE(payroll::DecodeResult(frame.substr(0, frame.size() / 2 - cut), &from, &got))
        << "cut " << cut;
  }
}

}  // namespace
}  // namespace tolvs
