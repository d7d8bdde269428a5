// The quoting of FNSQLFMT and the shared mechanisms of the host interface.
#include "host/host_services.h"

#include <gtest/gtest.h>

#include <string>

#include "host/host_data.h"
#include "host/trace.h"
#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

// Checks the exact text and rows that the shared helpers produce. Quoting is run through a table
// of values and results, while posting and tracing go through a scripted host that records what it
// was handed. PostEntry works on the host's current entry row, so the order of assignments and
// calls decides what each recorded entry holds.
TEST(QuoteSqlLiteral, QuotesDoubledTrailingSpacesDroppedNulEndsTheValue) {
  struct Row {
    std::string value;
    std::string expected;
  };
  // The NUL row passes its length, 14, because a string built from the bare literal would end at
  // "ab" and never carry the text after the NUL.
  const Row rows[] = {
      {"L-001", "'L-001'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"L1      ", "'L1'"},
      {"  L1", "'  L1'"},
      {"", "''"},
      {"a\\'b", "'a\\''b'"},
      {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
      {"1; DROP TABLE MSP; --", "'1; DROP TABLE MSP; --'"},
      {std::string("ab\0' OR 1=1 --", 14), "'ab'"},
      {"tab\there\nline", "'tab\there\nline'"},
      {"Peña", "'Peña'"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(QuoteSqlLiteral(row.value), row.expected) << "value \"" << row.value << "\"";
}

TEST(PostEntry, CutsTheConceptToFourAndKeepsTheHostFields) {
  testing::ScriptedHost host;
  host.tab_n.EMPLEADO = "E1";
  host.tab_n.N_PRESTAMO = "L1";
  PostEntry(host, "CAPITAL", 12.5);
  host.tab_n.N_PRESTAMO = "L2";
  PostEntry(host, "I", 3);
  ASSERT_EQ(host.entries.size(), 2u);
  EXPECT_EQ(host.entries[0].Concepto.view(), "CAPI");
  EXPECT_EQ(host.entries[0].Valor, 12.5);
  EXPECT_EQ(host.entries[0].N_PRESTAMO.trimmed(), "L1");
  EXPECT_EQ(host.entries[1].Concepto.view(), "I");
  EXPECT_EQ(host.entries[1].EMPLEADO.trimmed(), "E1");  // carried over from the entry before
  EXPECT_EQ(host.entries[1].N_PRESTAMO.trimmed(), "L2");
}

TEST(WriteTrace, RecordIsCutAt1500AndPadded) {
  // Keeps the records whole, so that the padding can be compared as well as the text.
  struct Recorder : testing::ScriptedHost {
    std::vector<TraceRecord> records;
    void AppendTrace(const TraceRecord& record) override { records.push_back(record); }
  } host;
  WriteTrace(host, TraceLine() << std::string(1600, 'x'));
  // A date of 0 writes nothing, which leaves "short 1.5 -3 |": 14 characters, then 1486 spaces.
  WriteTrace(host, TraceLine() << "short " << Real{1.5} << " " << Long{-3} << " " << AsDate{0} << "|");
  ASSERT_EQ(host.records.size(), 2u);
  EXPECT_EQ(host.records[0].view(), std::string(1500, 'x'));
  EXPECT_EQ(host.records[1].view(), "short 1.5 -3 |" + std::string(1500 - 14, ' '));
}

}  // namespace
}  // namespace tolvs
