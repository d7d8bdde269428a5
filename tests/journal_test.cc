// `tolvs journal`: the map file, the rounding to cents and its account, refusing unmapped concepts, and the
// ledger read back by hledger (when it is installed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "payroll/journal/account_map.h"
#include "payroll/journal/journal_postings.h"
#include "payroll/journal/journal_text.h"
#include "payroll/journal/posting_spill.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::AccountMap;
using payroll::EntryRow;
using payroll::JournalTransaction;
using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

// The stream is a temporary that is destroyed at the end of this statement, so the text is flushed
// and the file closed before the path is handed to a reader or a command. An existing file is
// overwritten, which lets table tests reuse one name.
std::string Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path.string();
}

// Debits are positive and credits negative, so a balanced transaction adds up to exactly 0.
// Working in whole cents keeps the comparison free of floating-point error.
int64_t Sum(const JournalTransaction& t) {
  int64_t sum = 0;
  for (const payroll::Posting& p : t.postings) sum += p.cents;
  return sum;
}

class JournalTest : public PayrollFixture {};

TEST_F(JournalTest, AmountsRoundToCentsHalvesAwayFromZeroAndTheDifferenceGoesToTheRoundingAccount) {
  AccountMap map;
  map.concepts["K01"] = {"Withheld", "Loans"};
  map.concepts["M01"] = {"Withheld", "Late"};
  map.rounding = "Rounding";
  const std::map<std::string, std::string> dates{{"M", "2024-03-31"}, {"Q", "2024-03-15"}};
  // With by_loan the debit side has a posting for each loan, each rounded alone, while the credit
  // side has one posting for the concept's total. In the first case the debits are 1 + 1 = 2 cents
  // and the credit is 0.005 + 0.005 = 0.01, or 1 cent, so the rounding account takes -1. By
  // concept, both sides round the same total and no difference arises.
  const struct {
    const char* name;
    std::vector<EntryRow> rows;
    bool by_loan;
    std::vector<int64_t> credits;  // of the first transaction, in concept order
    int64_t rounding;              // 0: no rounding posting
  } cases[] = {
      {"two half cents round up each on their own and as a total",
       {{"M", 2024, 3, 1, "E1", "L1", "M01", 0.005}, {"M", 2024, 3, 2, "E2", "L2", "M01", 0.005}},
       true,
       {-1},
       -1},
      {"the same entries by concept need no rounding",
       {{"M", 2024, 3, 1, "E1", "L1", "M01", 0.005}, {"M", 2024, 3, 2, "E2", "L2", "M01", 0.005}},
       false,
       {-1},
       0},
      {"an amount rounds on its decimal text: 2.675 is 2.68, 0.125 is 0.13",
       {{"M", 2024, 3, 1, "E1", "L1", "K01", 2.675}, {"M", 2024, 3, 2, "E1", "L1", "M01", 0.125}},
       true,
       {-268, -13},
       0},
      {"an amount rounds once, on its own text: 9413.3649 is 9413.36, not 9413.365 rounded again",
       {{"M", 2024, 3, 1, "E1", "L1", "M01", 9413.3649}},
       true,
       {-941336},
       0},
      {"one loan's two entries of a concept are one posting",
       {{"M", 2024, 3, 1, "E1", "L1", "M01", 0.004},
        {"M", 2024, 3, 2, "E1", "L1", "M01", 0.004},
        {"M", 2024, 3, 3, "E2", "L2", "M01", 0.004}},
       true,
       {-1},
       0},
  };
  // In the decimal-text case, 2.675 has no exact binary form and is stored slightly below it, so
  // rounding the double itself would give 267 cents. In the last case L1 adds up to 0.008 and
  // posts 1 cent, L2 posts 0, and the credit of 0.012 is 1 cent. Rounding entry by entry would
  // have made every debit 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JournalTransaction> journal;
    const Status s = payroll::MakeJournal(c.rows, map, c.by_loan, dates, "2024-03", &journal);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].date, "2024-03-31");
    EXPECT_EQ(Sum(journal[0]), 0) << "debits equal credits to the cent";
    std::vector<int64_t> credits;
    int64_t rounding = 0;
    for (const payroll::Posting& p : journal[0].postings) {
      // The rounding posting is told apart first, since it can be negative too and would otherwise
      // be counted among the credits.
      if (p.rounding) {
        EXPECT_EQ(p.account, "Rounding");
        rounding = p.cents;
      } else if (p.cents < 0) {
        credits.push_back(p.cents);
      }
    }
    EXPECT_EQ(credits, c.credits);
    EXPECT_EQ(rounding, c.rounding);
  }
  // A type per transaction, and a concept no row maps is named with its count, never dropped.
  std::vector<JournalTransaction> journal;
  // Entries of types M and Q become two transactions, each dated from its own type's entry in the
  // dates map, even though they share a concept.
  ASSERT_TRUE(
      payroll::MakeJournal({{"M", 2024, 3, 1, "E1", "L1", "K01", 1}, {"Q", 2024, 3, 1, "E2", "L2", "K01", 2}},
                           map, false, dates, "2024-03", &journal)
          .ok());
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].date, "2024-03-15");
  // The map holds only K01 and M01, so the entry without a concept is refused like any other
  // unmapped one. Counts are of entries and not of loans, and the message gathers all unmapped
  // concepts instead of stopping at the first.
  const Status s = payroll::MakeJournal({{"M", 2024, 3, 1, "E1", "L1", "S01", 1},
                                         {"M", 2024, 3, 2, "E1", "L1", "S01", 1},
                                         {"M", 2024, 3, 3, "E1", "L1", "", 1}},
                                        map, false, dates, "2024-03", &journal);
  EXPECT_EQ(
      s.message(),
      "the account map has no row for concepts '' (no concept) (1 entry), 'S01' (2 entries); nothing was "
      "written");
}

TEST_F(JournalTest, AMapFileThatCannotBeReadRightIsRefusedNamingTheLine) {
  // Each text breaks one rule, and the expected error gives the line at fault where a single line
  // is to blame. Two spaces in a row are refused because a ledger ends an account name there and
  // reads what follows as the amount. Parentheses and brackets around an account would make its
  // posting virtual, and a leading * or ! is a status mark.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty; it needs the header concept,debit,credit"},
      {"code,debit,credit\n", "line 1: the header must be concept,debit,credit"},
      {"concept,debit,credit\nK01,A,B\nK01,A,C\n*rounding*,R,\n", "line 3: concept 'K01' is mapped twice"},
      {"concept,debit,credit\nK0001,A,B\n*rounding*,R,\n", "line 2: concept 'K0001' is longer than 4 bytes"},
      {"concept,debit,credit\nK01,A,B\n", "no *rounding* row naming the rounding account"},
      {"concept,debit,credit\nK01,Assets  Loans,B\n*rounding*,R,\n", "line 2: debit: two spaces in a row"},
      {"concept,debit,credit\nK01,A,\n*rounding*,R,\n", "line 2: credit: an empty account"},
      {"concept,debit,credit\nK01,A\n", "line 2: 2 fields, where concept,debit,credit are 3"},
      {"concept,debit,credit\n*rounding*,R,S\n", "line 2: the rounding row names two accounts"},
      {"concept,debit,credit\n\"K01,A,B\n", "line 2: a quote is not closed"},
      // What a ledger reads as a mark of the posting instead of its account's name, and bytes no ledger
      // reads as text.
      {"concept,debit,credit\nK01,(Assets:Loans),B\n*rounding*,R,\n",
       "line 2: debit: account '(Assets:Loans)' starts with '('"},
      {"concept,debit,credit\nK01,A,[Assets:Loans]\n*rounding*,R,\n",
       "line 2: credit: account '[Assets:Loans]' starts with '['"},
      {"concept,debit,credit\nK01,A,B\n*rounding*,* Rounding,\n",
       "line 3: account '* Rounding' starts with '*'"},
      {"concept,debit,credit\nK01,A,B\n*rounding*,!R,\n", "line 3: account '!R' starts with '!'"},
      {"concept,debit,credit\nK01,Assets:Pr\xe9stamos,B\n*rounding*,R,\n",
       "line 2: debit: account 'Assets:Pr\\xe9stamos' is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AccountMap map;
    const Status s = payroll::ReadAccountMap(Write(dir_ / "map.csv", c.text), &map);
    // Only part of the message is compared, so the table need not repeat whatever text surrounds
    // the reason.
    EXPECT_NE(s.message().find(c.error), std::string::npos) << s.message();
  }
  // A map that must be accepted combines the permitted variations: CRLF line ends, quoted fields
  // with blanks around them, a comma inside quotes, a row with an empty concept for entries that
  // have none, and the rounding account given in the credit column instead of the debit column.
  AccountMap map;
  const Status s = payroll::ReadAccountMap(
      Write(dir_ / "map.csv",
            "concept,debit,credit\r\n\"K01\", \"Assets:Loans, housing\" ,B\r\n,X,Y\r\n*rounding*,,R\r\n"),
      &map);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(map.concepts["K01"].debit, "Assets:Loans, housing");
  EXPECT_EQ(map.concepts[""].credit, "Y");
  EXPECT_EQ(map.rounding, "R");
}

// A spreadsheet's "CSV UTF-8" begins with a byte order mark: the header is read after it. A map is a regular
// file of at most 1 MiB: a device that never ends, or a file too large, is refused at once.
TEST_F(JournalTest, AMapIsARegularFileOfBoundedSizeAndMayBeginWithAByteOrderMark) {
  AccountMap map;
  // The byte order mark stands in a string literal of its own because a hex escape takes in every
  // hex digit that follows. Joined to the header, the c of "concept" would be read as part of the
  // last escape.
  Status s =
      payroll::ReadAccountMap(Write(dir_ / "bom.csv",
                                    "\xef\xbb\xbf"
                                    "concept,debit,credit\r\nK01,Pr\xc3\xa9stamos,B\r\n*rounding*,R,\r\n"),
                              &map);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(map.concepts["K01"].debit, "Pr\xc3\xa9stamos");
  // The device would supply zero bytes without end, so the kind of file has to be checked before
  // reading to the end is attempted.
  s = payroll::ReadAccountMap("/dev/zero", &map);
  EXPECT_EQ(s.message(), "the account map /dev/zero is not a regular file");
  // The text starts as a valid map and is padded with newlines to one byte over the limit, which
  // leaves its size as the reason for refusing it.
  std::string large = "concept,debit,credit\n*rounding*,R,\n";
  large.resize(payroll::kMostAccountMapBytes + 1, '\n');
  s = payroll::ReadAccountMap(Write(dir_ / "large.csv", large), &map);
  EXPECT_NE(s.message().find("is larger than 1048576 bytes"), std::string::npos) << s.message();
  s = payroll::ReadAccountMap((dir_ / "missing.csv").string(), &map);
  EXPECT_NE(s.message().find("cannot read the account map"), std::string::npos) << s.message();
}

// Stored text that the ledger would read as its own syntax is refused, naming where it is stored and what it
// holds, and nothing is printed: a period's last day that would start a new line (an automated posting
// rule, under which hledger drops the type's withholdings), and a comma that would add a tag. CSV carries
// the comma.
TEST_F(JournalTest, StoredTextTheLedgerWouldReadAsItsOwnSyntaxIsRefused) {
  // The database starts with the demo data, and the run command must come first: it produces the
  // March entries in TAB_N that the journal is made from.
  auto db = NewDatabase(true);
  std::string out;
  ASSERT_EQ(Tolvs("run --db " + location_ + " --year 2024 --month 3", &out), 0) << out;
  std::ifstream demo(std::string(TOLVS_SOURCE_DIR) + "/docs/accounts-demo.csv");
  // The extra row maps the concept K0,4, quoted because of its comma. Without it, the later case
  // would be refused as an unmapped concept before showing that the ledger cannot carry the comma.
  const std::string map = Write(dir_ / "map.csv", std::string(std::istreambuf_iterator<char>(demo), {}) +
                                                      "\"K0,4\",Liabilities:Withheld,Assets:Loans\n");
  const std::string journal = "journal --db " + location_ + " --year 2024 --month 3 --map " + map;
  // Puts back the last day of type M after a case has spoiled it, so that the cases after it fail
  // or pass for their own reason.
  const std::string m_end =
      "UPDATE CPR SET F_FIN = '2024-03-31' WHERE TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = 3";
  // The order of the cases matters. Changes to the period's end are undone, but the renamed loan
  // and concept stay, and the cases with an empty change run on what the previous ones left. So
  // the same loan is refused with --by-loan, accepted as CSV, and accepted again in a ledger that
  // names no loans. The date 2024-02-30 has the right shape but is no calendar day, and is refused
  // for CSV as well.
  const struct {
    std::string change, undo;
    const char* options;
    const char* error;  // "" where the journal is written
    const char* shown;  // in the journal written
  } cases[] = {
      {"UPDATE CPR SET F_FIN = char(10) || '= Assets:' WHERE TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = 3",
       m_end, "",
       "tolvs: error: payroll type 'M': CPR.F_FIN of 2024-03 holds '\\x0a= Assets:', which is not a date "
       "(YYYY-MM-DD); nothing was written\n",
       ""},
      {"UPDATE CPR SET F_FIN = '2024-02-30' WHERE TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = 3", m_end,
       " --format csv",
       "tolvs: error: payroll type 'M': CPR.F_FIN of 2024-03 holds '2024-02-30', which is not a date "
       "(YYYY-MM-DD); nothing was written\n",
       ""},
      {"UPDATE TAB_N SET N_PRESTAMO = 'x, type:Q' WHERE N_PRESTAMO = 'P-0006'", "", " --by-loan",
       "tolvs: error: TAB_N entry Q 1 (loan 'x, type:Q'): TAB_N.N_PRESTAMO holds 'x, type:Q', which the "
       "ledger cannot carry: a comma would end its tag's value and begin another tag; nothing was written "
       "(--format csv writes it)\n",
       ""},
      {"", "", " --by-loan --format csv", "", "\"x, type:Q\""},
      {"", "", "", "", "2024-03-15 payroll Q 2024-03"},  // without --by-loan no loan is written
      {"UPDATE TAB_N SET CONCEPTO = 'K0,4' WHERE CONCEPTO = 'K04'", "", "",
       "tolvs: error: TAB_N entry Q 1 (loan 'x, type:Q'): TAB_N.CONCEPTO holds 'K0,4', which the ledger "
       "cannot carry: a comma would end its tag's value and begin another tag; nothing was written "
       "(--format csv writes it)\n",
       ""},
      {"", "", " --format csv", "", "\"K0,4\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change + c.options);
    // An empty change leaves the database as the case before left it.
    if (!c.change.empty()) Exec(*db, c.change);
    const int status = Tolvs(journal + c.options, &out);
    if (*c.error) {
      EXPECT_EQ(status, 1);
      // The whole output is compared, so a journal printed in part before the refusal would fail
      // here.
      EXPECT_EQ(out, c.error);
    } else {
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    }
    if (!c.undo.empty()) Exec(*db, c.undo);
  }
  // What may stay is read by hledger as written: a loan whose words look like a tag is one tag's value.
  if (std::system("hledger --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "hledger is not installed";
  // With the comma gone, the text "type:Q" belongs to the loan tag's value, because hledger ends a
  // tag's value at a comma or the end of the line. Both columns are renamed, as either comma would
  // still make the command refuse the period.
  Exec(*db, "UPDATE TAB_N SET N_PRESTAMO = 'x type:Q' WHERE N_PRESTAMO = 'x, type:Q'");
  Exec(*db, "UPDATE TAB_N SET CONCEPTO = 'K04' WHERE CONCEPTO = 'K0,4'");
  const std::string ledger = (dir_ / "period.journal").string();
  // The shell sends the journal to the file, so the output string holds only what the command
  // writes elsewhere, which is useful when it fails.
  ASSERT_EQ(Tolvs(journal + " --by-loan > " + ledger, &out), 0) << out;
  ASSERT_EQ(testing::Shell("hledger -f " + ledger + " tags --values type", &out), 0);
  EXPECT_EQ(out, "M\nQ\n");
  ASSERT_EQ(testing::Shell("hledger -f " + ledger + " tags --values loan", &out), 0);
  // The newlines on both sides require the loan to be a whole line of hledger's answer, and not a
  // piece of a longer value.
  EXPECT_NE(out.find("\nx type:Q\n"), std::string::npos) << out;
}

TEST_F(JournalTest, AnUnmappedConceptFailsTheCommandAndPrintsNothing) {
  NewDatabase(true);
  std::string out;
  ASSERT_EQ(Tolvs("run --db " + location_ + " --year 2024 --month 3", &out), 0) << out;
  std::ifstream demo(std::string(TOLVS_SOURCE_DIR) + "/docs/accounts-demo.csv");
  std::string map, line;
  // Copies the demo map without the row for M03, a concept the period does use. Searching
  // backwards from position 0 can match only at the start, so this is a prefix test.
  while (std::getline(demo, line)) {
    if (line.rfind("M03,", 0) != 0) map += line + "\n";
  }
  const std::string path = Write(dir_ / "map.csv", map);
  EXPECT_EQ(Tolvs("journal --db " + location_ + " --year 2024 --month 3 --map " + path, &out), 1);
  EXPECT_EQ(out,
            "tolvs: error: the account map has no row for concept 'M03' (2 entries); nothing was written\n");
  // An unknown format is a mistake in the command line and exits with 2, unlike the refused data
  // above, which exits with 1.
  EXPECT_EQ(
      Tolvs("journal --db " + location_ + " --year 2024 --month 3 --map " + path + " --format xml", &out), 2);
}

// hledger's balance of each account, and its total.
std::map<std::string, double> HledgerBalances(const std::string& journal, std::string* failure) {
  const std::string csv = journal + ".balance.csv";
  // Errors go to the same file as the balances, so that after a failure the file's contents can be
  // returned as the explanation.
  const std::string command = "hledger -f '" + journal + "' balance -O csv > '" + csv + "' 2>&1";
  std::map<std::string, double> balances;
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(csv);
    *failure = std::string(std::istreambuf_iterator<char>(in), {});
    return balances;
  }
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // "account","balance"
  while (std::getline(in, line)) {
    // A row looks like "Assets:K","-6.35". The separator is found at index 9, the account is the 8
    // characters after the opening quote, and the number starts 3 characters past the separator.
    // Conversion to a double stops at the closing quote by itself. Rows without a separator are
    // skipped.
    const std::size_t comma = line.find("\",\"");
    if (comma == std::string::npos) continue;
    balances[line.substr(1, comma - 1)] = std::strtod(line.substr(comma + 3).c_str(), nullptr);
  }
  return balances;
}

TEST_F(JournalTest, HledgerReadsTheLedgerBalancedWithEachAccountAtItsConceptsEntries) {
  if (std::system("hledger --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "hledger is not installed";
  const std::string demo_map = std::string(TOLVS_SOURCE_DIR) + "/docs/accounts-demo.csv";
  // The demo data uses the documented map; the generated payroll of 2000 loans gives volume and
  // needs a map built from its own concepts.
  for (const bool generated : {false, true}) {
    auto db = NewDatabase(!generated);
    std::string map_path = demo_map;
    if (generated) {
      bench::GeneratorOptions g;
      g.loans = 2000;
      ASSERT_TRUE(bench::GeneratePayroll(*db, g).ok());
    }
    ASSERT_TRUE(Run(*db, testing::March2024()).ok());
    std::vector<EntryRow> rows;
    ASSERT_TRUE(payroll::ReadEntries(*db, {2024, 3, "", {}}, &rows).ok());
    // Separate accounts for each concept and side keep an error in one concept from being hidden
    // by another that shares its account. The map's keys serve as a sorted set of the codes found;
    // the values are not used.
    if (generated) {  // an account per concept and side
      std::string map = "concept,debit,credit\n*rounding*,Expenses:Rounding,\n";
      std::map<std::string, bool> codes;
      for (const EntryRow& r : rows) codes[r.concept_code] = true;
      for (const auto& [code, _] : codes)
        map += code + ",Liabilities:Withheld:" + code + ",Assets:Loans:" + code + "\n";
      map_path = Write(dir_ / "generated.csv", map);
    }
    AccountMap map;
    ASSERT_TRUE(payroll::ReadAccountMap(map_path, &map).ok());
    // What each account should hold, from the entries grouped by concept, and how many roundings to cents
    // stand between it and the journal.
    std::map<std::string, double> expected;
    // Counts the entries behind each account, to set how far its balance may stand from the exact
    // sum.
    std::map<std::string, long> postings;
    // The expected balances come straight from the entries, unrounded and without MakeJournal, so
    // they check the command's output independently. The debit account gains the amount and the
    // credit account loses it.
    for (const EntryRow& r : rows) {
      expected[map.concepts[r.concept_code].debit] += r.amount;
      expected[map.concepts[r.concept_code].credit] -= r.amount;
      ++postings[map.concepts[r.concept_code].debit];
      ++postings[map.concepts[r.concept_code].credit];
    }
    for (const bool by_loan : {false, true}) {
      SCOPED_TRACE(std::string(generated ? "generated" : "demo") + (by_loan ? " by loan" : ""));
      const std::string ledger = (dir_ / "period.journal").string();
      std::string out;
      ASSERT_EQ(Tolvs("journal --db " + location_ + " --year 2024 --month 3 --map " + map_path +
                          (by_loan ? " --by-loan" : "") + " > " + ledger,
                      &out),
                0)
          << out;
      std::string failure;
      std::map<std::string, double> balances = HledgerBalances(ledger, &failure);
      ASSERT_TRUE(failure.empty()) << failure;
      ASSERT_EQ(balances.count("total"), 1u);
      // Compared exactly, because hledger adds decimal amounts and a ledger in whole cents has to
      // balance to zero.
      EXPECT_EQ(balances["total"], 0);
      for (const auto& [account, amount] : expected) {
        // Each rounding moves an amount by at most half a cent, and there are no more roundings
        // than entries: an account with 10 entries may be off by 0.05. The extra 1e-6 absorbs the
        // error of adding doubles.
        EXPECT_NEAR(balances[account], amount, 0.005 * static_cast<double>(postings[account]) + 1e-6)
            << account;
      }
      EXPECT_NEAR(balances["Expenses:Rounding"], 0, 0.005 * static_cast<double>(rows.size()));
      // Looking accounts up with square brackets has by now added every expected account and the
      // rounding account to the map, so the sizes differ only if hledger reported an account
      // outside these. The 1 stands for the total row.
      EXPECT_EQ(balances.size(), expected.size() + 1 + (balances.count("Expenses:Rounding") ? 1 : 0));
    }
  }
}

// Postings set aside a concept at a time, added interleaved and far beyond a list's buffer (so that most go
// through the temporary file, in chunks of different lists), come back per list in the order added.
TEST(PostingSpill, EachListComesBackInTheOrderAdded) {
  payroll::PostingSpill spill;
  // Each list is known by the value NewList returns, and all of them share one spill. The fourth
  // list is created but never filled, to test reading an empty one.
  const std::size_t lists[] = {spill.NewList(), spill.NewList(), spill.NewList()};
  const std::size_t empty = spill.NewList();
  const int count = static_cast<int>(payroll::PostingSpill::kBufferBytes);  // several chunks a list
  for (int i = 0; i < count; ++i) {
    // Adding to the three lists in turn mixes their chunks in the file, so reading a list back has
    // to pass over the chunks of the others.
    for (std::size_t l = 0; l < 3; ++l) {
      // Loans of every length up to 40 bytes, the empty one included.
      const std::string loan(static_cast<std::size_t>(i % 41), static_cast<char>('a' + l));
      // The amount identifies the position and the letter identifies the list; list 1 is negative
      // to cover the sign. From i = 2048 the product no longer fits in 32 signed bits, so a
      // narrower stored amount would show. The multiplication is done in 64 bits for the same
      // reason.
      ASSERT_TRUE(spill.Add(lists[l], loan, (l == 1 ? -1 : 1) * int64_t{i} * 1048576).ok());
    }
  }
  for (std::size_t l = 0; l < 3; ++l) {
    int i = 0;
    // Gathers the result of all comparisons into one flag, so that a fault gives one failure for
    // the list instead of one for each posting. The count checked afterwards catches postings lost
    // at the end or delivered twice.
    bool in_order = true;
    ASSERT_TRUE(spill
                    .Each(lists[l],
                          [&](std::string_view loan, int64_t cents) {
                            in_order = in_order && loan.size() == static_cast<std::size_t>(i % 41) &&
                                       (loan.empty() || loan[0] == 'a' + static_cast<char>(l)) &&
                                       cents == ((l == 1 ? -1 : 1) * int64_t{i} * 1048576);
                            ++i;
                          })
                    .ok());
    EXPECT_TRUE(in_order) << "list " << l;
    EXPECT_EQ(i, count) << "list " << l;
  }
  int seen = 0;
  // Reading a list with no postings succeeds and never calls the function.
  ASSERT_TRUE(spill.Each(empty, [&](std::string_view, int64_t) { ++seen; }).ok());
  EXPECT_EQ(seen, 0);
}

// The command reads the period once in order and sets each concept's loan postings aside; on both backends
// its journal is the one the period's entries, read whole in order, make: a loan posts once for each run of
// its entries within the concept (L1, L2, L1 is three postings; L1, L1 one), an empty concept and a NULL one
// are the same, and the rows stored out of order post in sequence order.
class JournalBackendTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  // The parameter is the backend's name, which the fixture uses to choose the database it creates.
  JournalBackendTest() : PayrollFixture(GetParam()) {}
  // Skipping here, before the test body, keeps the PostgreSQL variant from trying to create a
  // database when no server is configured.
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
};

TEST_P(JournalBackendTest, ByLoanPostingsFollowEachConceptsEntriesInSequenceOrder) {
  auto db = NewDatabase(true);
  // Stored in falling sequence, so that a reader relying on insertion order would get the runs
  // wrong. In sequence order the K01 entries of type M are L1, L2, L1, L1, and the two entries of
  // L3 have first an empty concept and then NULL. Each row lists type, sequence, employee, loan,
  // concept and amount, matching the placeholders of the INSERT below.
  const std::vector<std::vector<payroll::Value>> rows = {
      {Value::Of("Q"), Value::Of(int64_t{1}), Value::Of("E4"), Value::Of("L4"), Value::Of("K01"),
       Value::Of(7.775)},
      {Value::Of("M"), Value::Of(int64_t{7}), Value::Of("E2"), Value::Of("L2"), Value::Of("I01"),
       Value::Of(5.0)},
      {Value::Of("M"), Value::Of(int64_t{6}), Value::Of("E3"), Value::Of("L3"), Value::Null(),
       Value::Of(2.225)},
      {Value::Of("M"), Value::Of(int64_t{5}), Value::Of("E3"), Value::Of("L3"), Value::Of(""),
       Value::Of(1.115)},
      {Value::Of("M"), Value::Of(int64_t{4}), Value::Of("E1"), Value::Of("L1"), Value::Of("K01"),
       Value::Of(3.333)},
      {Value::Of("M"), Value::Of(int64_t{3}), Value::Of("E1"), Value::Of("L1"), Value::Of("K01"),
       Value::Of(2.004)},
      {Value::Of("M"), Value::Of(int64_t{2}), Value::Of("E2"), Value::Of("L2"), Value::Of("K01"),
       Value::Of(1.005)},
      {Value::Of("M"), Value::Of(int64_t{1}), Value::Of("E1"), Value::Of("L1"), Value::Of("K01"),
       Value::Of(0.005)},
  };
  for (const auto& row : rows) {
    Exec(*db,
         "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) VALUES "
         "(?, "
         "2024, 3, ?, ?, ?, ?, ?)",
         row);
  }
  const std::string map_path =
      Write(dir_ / "map.csv",
            "concept,debit,credit\nK01,Expenses:K,Assets:K\nI01,Expenses:I,Income:I\n"
            ",Expenses:None,Assets:None\n*rounding*,Expenses:Rounding,\n");
  AccountMap map;
  ASSERT_TRUE(payroll::ReadAccountMap(map_path, &map).ok());
  std::vector<EntryRow> entries;
  // The entries are read from the same database the command will use, then turned into a journal
  // in memory. That result is the reference for the command's own way of building it.
  ASSERT_TRUE(payroll::ReadEntries(*db, {2024, 3, "", {}}, &entries).ok());
  // MakeJournal is given the dates directly, whereas the command finds them in the database, so
  // these must be the last days the demo data holds for each type.
  const std::map<std::string, std::string> dates = {{"M", "2024-03-31"}, {"Q", "2024-03-15"}};
  for (const bool by_loan : {false, true}) {
    std::vector<JournalTransaction> journal;
    ASSERT_TRUE(payroll::MakeJournal(entries, map, by_loan, dates, "2024-03", &journal).ok());
    for (const auto& [format, name] : {std::pair{payroll::JournalFormat::Csv, "csv"},
                                       std::pair{payroll::JournalFormat::Ledger, "ledger"}}) {
      SCOPED_TRACE(std::string(name) + (by_loan ? " by loan" : ""));
      std::ostringstream expected;
      payroll::PrintJournal(journal, format, expected);
      std::string out;
      // The location is quoted for the shell, since a PostgreSQL one can hold characters that the
      // shell would act on.
      ASSERT_EQ(Tolvs("journal --db '" + location_ + "' --year 2024 --month 3 --map " + map_path +
                          " --format " + name + (by_loan ? " --by-loan" : ""),
                      &out),
                0)
          << out;
      EXPECT_EQ(out, expected.str());
      // Fixed lines are checked as well, because the comparison above would still pass if both
      // ways of building the journal shared a mistake. L1 posts 0.005 as 0.01, L2 posts 1.005 as
      // 1.01, and L1 again posts 2.004 + 3.333 = 5.337 as 5.34. The credit rounds the total 6.347
      // to 6.35, one cent less than the three debits together.
      if (by_loan && format == payroll::JournalFormat::Csv) {
        EXPECT_NE(out.find("2024-03-31,M,2024-03,Expenses:K,K01,L1,0.01,\n"
                           "2024-03-31,M,2024-03,Expenses:K,K01,L2,1.01,\n"
                           "2024-03-31,M,2024-03,Expenses:K,K01,L1,5.34,\n"
                           "2024-03-31,M,2024-03,Assets:K,K01,,,6.35\n"),
                  std::string::npos);
        // The empty and the NULL concept form one run for L3, 1.115 + 2.225 = 3.34; kept apart
        // they would give two postings.
        EXPECT_NE(out.find("2024-03-31,M,2024-03,Expenses:None,,L3,3.34,\n"), std::string::npos);
      }
    }
  }
}

// Runs every JournalBackendTest once for each name. The spelling "postgresql" must match the one
// SetUp compares with, or the check for a server is passed over.
INSTANTIATE_TEST_SUITE_P(Backends, JournalBackendTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
