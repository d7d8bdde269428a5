// What `tolvs` says about its own use: usage errors, --help and --version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

class CommandLineTest : public testing::PayrollFixture {};

// Bad usage exits 2 with every line of the message starting "tolvs: ", names what was wrong, and makes
// nothing.
TEST_F(CommandLineTest, BadUsageSaysWhatWasWrong) {
  const std::string dir = dir_.string();
  struct Case {
    std::string args;
    std::string first_line;  // the message starts with this
  };
  const Case cases[] = {
      {"",
       "tolvs: a command is required; the commands are init, demo, run, simulate, check, entries, copy, "},
      {"frobnicate --db x.db",
       "tolvs: unknown command 'frobnicate'; the commands are init, demo, run, simulate, check, entries, "
       "copy, close, "
       "reopen, discard, schedule, explain, journal, reconcile, periods, import, export, template"},
      {"rnu --db x.db --year 2024 --month 3",
       "tolvs: unknown command 'rnu'; did you mean run?; the commands are init, demo, run, "},
      {"clsoe --db x.db", "tolvs: unknown command 'clsoe'; did you mean close?; the commands are "},
      {"run --db x.db --year 2024", "tolvs: --month is required"},
      {"run --db x.db --year 2024 --month 3 --bogus", "tolvs: unknown option --bogus\n"},
      {"simulate --db x.db --loan L --installments 12 --amount 1 --year 2024 --month 0", "tolvs: --month: "},
      {"entries --db x.db --year 2024 --month 3 --format xml", "tolvs: --format: "},
      {"init --db ''", "tolvs: --db: is empty; give an SQLite file or a postgresql:// URI"},
      {"run --db '' --year 2024 --month 3", "tolvs: --db: is empty"},
      {"demo --db " + dir,
       "tolvs: --db: '" + dir + "' is a directory; give an SQLite file, such as " + dir + "/payroll.db"},
      {"entries --db " + dir + " --year 2024 --month 3", "tolvs: --db: '" + dir + "' is a directory"},
      {"copy --from x.db --to " + dir, "tolvs: --to: '" + dir + "' is a directory"},
      {"copy --from '' --to y.db", "tolvs: --from: is empty"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Tolvs(c.args, &out), 2) << c.args << ": " << out;
    EXPECT_TRUE(out.starts_with(c.first_line)) << c.args << ": " << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.starts_with("tolvs: ")) << c.args << ": " << line;
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << c.args;
  }
}

// An option the command does not have is named before anything else it leads to (the required option it was
// meant to be missing, a value out of range), with the command's option of a close spelling when there is
// one, and the command does nothing: a mistyped --dry-run closes no period.
TEST_F(CommandLineTest, AMistypedOptionIsNamedFirst) {
  NewDatabase(true).reset();
  std::string out;
  ASSERT_EQ(Tolvs("run --db " + path_ + " --year 2024 --month 3", &out), 0) << out;
  std::ifstream before_file(path_, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_file)), {});
  const std::string db = " --db " + path_;
  struct Case {
    std::string args;
    std::string named;  // the first line, after "tolvs: "
    const char* help;   // the command whose help the second line shows
  };
  const Case cases[] = {
      {"run" + db + " --yaer 2024 --month 3", "unknown option --yaer; did you mean --year?", "run"},
      {"run" + db + " --year=2024 --mnth=13", "unknown option --mnth; did you mean --month?", "run"},
      {"run" + db + " --year 2024 --month 3 --verbos", "unknown option --verbos; did you mean --verbose?",
       "run"},
      {"run" + db + " --year 2024 --month 3 -x", "unknown option -x", "run"},
      {"check" + db + " --yeer 2024 --month 3", "unknown option --yeer; did you mean --year?", "check"},
      {"entries" + db + " --year 2024 --month 3 --shortfal",
       "unknown option --shortfal; did you mean --shortfall?", "entries"},
      {"close" + db + " --year 2024 --month 3 --dryrun", "unknown option --dryrun; did you mean --dry-run?",
       "close"},
      {"simulate" + db + " --loan P-0004 --instalments 24 --amount 6000000 --year 2024 --month 3",
       "unknown option --instalments; did you mean --installments?", "simulate"},
      // `periods add` leaves what it does not know to `periods`.
      {"periods add" + db + " --tyep M --through 2024-06", "unknown option --tyep; did you mean --type?",
       "periods add"},
      {"copy --form x.db --to y.db", "unknown option --form; did you mean --from?", "copy"},
      {"statement" + db + " --employe E-1001", "unknown option --employe; did you mean --employee?",
       "statement"},
      {"rate" + db + " --loan P-0001 --form 2024-04 --rate 20", "unknown option --form; did you mean --from?",
       "rate"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tolvs(c.args, &out), 2) << c.args;
    EXPECT_EQ(out, "tolvs: " + c.named + "\ntolvs: 'tolvs " + c.help + " --help' shows the options\n")
        << c.args;
  }
  std::ifstream after_file(path_, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_file)), {}), before);
}

// Each command's --help shows an example of it and the defaults of its options; --version names the version
// and the module that run and simulate load by default.
TEST_F(CommandLineTest, HelpAndVersion) {
  struct Case {
    const char* command;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"init", {}},
      {"demo", {}},
      {"run", {"--on-stop TEXT:{end,continue}=end", "--workers INT:INT in [1 - 256]=1", "--module TEXT="}},
      {"simulate", {"--module TEXT="}},
      {"entries", {"--format TEXT:{table,csv,json}=table", "--loan TEXT ..."}},
      {"copy", {}},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Tolvs(std::string(c.command) + " --help", &out), 0) << c.command;
    EXPECT_NE(out.find("Usage: tolvs " + std::string(c.command) + " [OPTIONS]"), std::string::npos) << out;
    EXPECT_NE(out.find("Example:\n  tolvs " + std::string(c.command) + " --"), std::string::npos) << out;
    for (const std::string& text : c.shown)
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  std::string out;
  EXPECT_EQ(Tolvs("--version", &out), 0);
  const std::string module = (std::filesystem::path(TOLVS_CLI_PATH).parent_path() / "libtolvs.so").string();
  EXPECT_EQ(out, std::string("tolvs ") + TOLVS_VERSION + "\nmodule: " + module + "\n");
}

// What the summary and the messages promise is there: --verbose lists every loan of a reason; a period no
// payroll type has is refused, not reported as empty.
TEST_F(CommandLineTest, TheRunsVerboseListAndAPeriodNoTypeHas) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE TNM SET DIAS_MAX = NULL");
  db.reset();
  std::string out;
  EXPECT_EQ(Tolvs("run --db " + path_ + " --year 2024 --month 3 --verbose", &out), 0) << out;
  EXPECT_NE(
      out.find("8 loans, no interest: the payroll type has no day cap (TNM.DIAS_MAX is empty or 0): P-0001, "
               "P-0002, P-0003, P-0004, P-0005, P-0007, P-0008, P-0009\n"),
      std::string::npos)
      << out;
  // The statements as handed over post the same entries as their prepared shapes.
  std::string shaped, given;
  EXPECT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format csv", &shaped), 0);
  EXPECT_EQ(Tolvs("run --db " + path_ + " --year 2024 --month 3 --statements-as-given", &out), 0) << out;
  EXPECT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format csv", &given), 0);
  EXPECT_EQ(given, shaped);
  EXPECT_EQ(Tolvs("entries --db " + path_ + " --year 2031 --month 4", &out), 1) << out;
  EXPECT_EQ(out, "tolvs: error: no payroll type has the period 2031-04 in CPR\n");
}

// Output that cannot be written is a failure: each command that prints, with its standard output on a full
// device, exits 1 and says why on standard error.
TEST_F(CommandLineTest, OutputThatCannotBeWrittenFailsTheCommand) {
  auto db = NewDatabase(true);
  std::string out;
  ASSERT_EQ(Tolvs("run --db " + path_ + " --year 2024 --month 3", &out), 0) << out;
  // A term that is no multiple of its installments' spacing: a warning for check to print.
  Exec(*db, "UPDATE MSP SET PLAZO = PLAZO + 1 WHERE N_PRESTAMO = 'P-0009'");
  const std::string period = " --db " + path_ + " --year 2024 --month 3";
  const std::string commands[] = {
      "entries" + period,
      "entries" + period + " --format csv",
      "entries" + period + " --format json",
      "journal" + period + " --map " + TOLVS_SOURCE_DIR + "/docs/accounts-demo.csv",
      "explain" + period + " --loan P-0002",
      "schedule --db " + path_ + " --loan P-0001 --from 2024-04 --periods 60",
      "check --db " + path_,
      "check --db " + path_ + " --format json",
      "close" + period + " --dry-run",
      "simulate" + period + " --loan P-0004 --installments 24 --amount 6000000",
      "reconcile" + period + " --format csv",
      "--help",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // Standard error to the pipe, standard output to the full device.
    EXPECT_EQ(testing::Shell(std::string(TOLVS_CLI_PATH) + " " + command + " 2>&1 >/dev/full", &out), 1);
    EXPECT_NE(out.find("tolvs: error: cannot write the output: No space left on device\n"), std::string::npos)
        << out;
  }
  // A command that committed says so, lest the user run it again for its lost report.
  for (const std::string& command : {"run" + period, "close" + period}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(testing::Shell(std::string(TOLVS_CLI_PATH) + " " + command + " 2>&1 >/dev/full", &out), 1);
    EXPECT_NE(out.find("tolvs: error: cannot write the output: No space left on device; the database changes "
                       "were committed, only this report was lost\n"),
              std::string::npos)
        << out;
  }
  EXPECT_EQ(Tolvs("close" + period, &out), 1);
  EXPECT_NE(out.find("is already closed"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvs
