// The files a command writes beside its database work (--trace, --explain, --chart): never the database's own
// files, whatever the path that names them; a link's target replaced, not the link; a device written in
// place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& path) {  // a small file's bytes
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class OutputPathsTest : public testing::PayrollFixture {
 protected:
  void SetUp() override {
    auto db = NewDatabase(true);
    Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
  }
  // The commands that write a file, each writing `file`.
  std::vector<std::string> Writers(const std::string& file) const {
    const std::string period = " --db " + path_ + " --year 2024 --month 3";
    return {"run" + period + " --trace '" + file + "'", "run" + period + " --explain '" + file + "'",
            "schedule --db " + path_ + " --loan P-0001 --from 2024-03 --periods 3 --chart '" + file + "'"};
  }
};

TEST_F(OutputPathsTest, NoPathToTheDatabaseIsWrittenOver) {
  fs::create_directory(dir_ / "x");
  fs::create_symlink(path_, dir_ / "link.db");
  const std::string before = Content(*Reopen());
  const std::string names[] = {
      path_,                                                      // itself
      (dir_ / "link.db").string(),                                // a link to it
      (dir_ / "x" / ".." / fs::path(path_).filename()).string(),  // another spelling
      path_ + "-journal",                                         // a file of its own that does not exist yet
      path_ + "-tolvs-mode",
  };
  for (const std::string& name : names) {
    for (const std::string& command : Writers(name)) {
      std::string out;
      EXPECT_EQ(Tolvs(command, &out), 1) << command << "\n" << out;
      EXPECT_NE(out.find("is the database's own file"), std::string::npos) << command << "\n" << out;
      EXPECT_TRUE(Content(*Reopen()) == before) << command << ": the database changed";
      EXPECT_TRUE(fs::is_symlink(dir_ / "link.db")) << command;
      EXPECT_FALSE(fs::exists(path_ + "-journal")) << command;
    }
  }
  // A file of its own named relative to the working directory, before it exists.
  const std::string wal = fs::path(path_).filename().string() + "-wal";
  for (const std::string& command : Writers(wal)) {
    std::string out;
    EXPECT_EQ(testing::Shell("cd '" + dir_.string() + "' && " TOLVS_CLI_PATH " " + command + " 2>&1", &out),
              1)
        << command << "\n"
        << out;
    EXPECT_NE(out.find("is the database's own file"), std::string::npos) << command << "\n" << out;
    EXPECT_FALSE(fs::exists(path_ + "-wal")) << command;
  }
}

TEST_F(OutputPathsTest, ALinkKeepsPointingAtTheFileItReplaces) {
  const fs::path target = dir_ / "out.txt", link = dir_ / "out-link.txt";
  for (const std::string& command : Writers(link.string())) {
    std::ofstream(target) << "older\n";
    fs::remove(link);
    fs::create_symlink(target.filename(), link);  // relative, as `ln -s` makes them
    std::string out;
    ASSERT_EQ(Tolvs(command, &out), 0) << command << "\n" << out;
    EXPECT_TRUE(fs::is_symlink(link)) << command;
    EXPECT_NE(Bytes(target), "older\n") << command;
    EXPECT_FALSE(Bytes(target).empty()) << command;
  }
}

TEST_F(OutputPathsTest, ADeviceIsWrittenInPlaceAndAFullOneFailsTheCommand) {
  const fs::path full = dir_ / "full";
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  const std::string before = Content(*Reopen());
  for (const std::string& command : Writers(full.string())) {
    std::string out;
    EXPECT_EQ(Tolvs(command, &out), 1) << command << "\n" << out;
    EXPECT_NE(out.find(full.string()), std::string::npos) << command << "\n" << out;
    struct stat st {};
    ASSERT_EQ(stat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << command << ": the device was replaced";
  }
  EXPECT_TRUE(Content(*Reopen()) == before) << "the database changed";
}

}  // namespace
}  // namespace tolvs
