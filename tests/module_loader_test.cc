// The payroll host's module loader: files that are not a whole shared object of this build, and a module
// whose entry is not the versioned TOLVS@F, are refused by name before anything of the module runs.
#include "payroll/adapter/module_loader.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Module;
using payroll::Status;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LastLoaded {
  int index = -1;       // its program header, counted from 0
  std::size_t end = 0;  // the file offset one past its last byte
};

// The loaded segment that ends furthest into the file: dlopen maps the file up to there.
LastLoaded LastLoadedSegment(const std::string& image) {
  ElfW(Ehdr) header;
  std::memcpy(&header, image.data(), sizeof header);
  LastLoaded last;
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > last.end) {
      last = {i, segment.p_offset + segment.p_filesz};
    }
  }
  return last;
}

class ModuleLoaderTest : public testing::PayrollFixture {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(ModuleLoaderTest, TheBuiltModuleLoads) {
  Module module;
  const Status s = module.Load(TOLVS_MODULE_PATH, "TOLVS@F");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_NE(module.entry(), nullptr);
}

// A module file cut short would be mapped past its end, and touching those pages kills the host with SIGBUS.
TEST_F(ModuleLoaderTest, AFileThatIsNotAWholeSharedObjectIsRefused) {
  const std::string image = ReadFile(TOLVS_MODULE_PATH);
  const LastLoaded last = LastLoadedSegment(image);
  const std::size_t cut = (last.end - 1) / 4096 * 4096;
  ASSERT_GT(cut, 4096u);
  std::string executable = image;
  executable[offsetof(ElfW(Ehdr), e_type)] = ET_EXEC;
  std::string other_class = image;
  other_class[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  struct Row {
    const char* name;
    std::string bytes;
    std::string expected;  // after "the module PATH "
  };
  const std::vector<Row> rows = {
      {"empty", "", "is not a shared object: it is 0 bytes long, shorter than an ELF header"},
      {"text", "hello, this is not a library at all, but it is long enough for a header of sixty-four bytes",
       "is not a shared object: it does not start with the ELF magic number"},
      {"cut in its header", image.substr(0, 40),
       "is not a shared object: it is 40 bytes long, shorter than an ELF header"},
      {"cut in its program headers", image.substr(0, 300),
       "is cut short: its program headers end at byte " + std::to_string(64 + 9 * sizeof(ElfW(Phdr))) +
           " but the file has 300 bytes"},
      // Cut at a page boundary: the segment's last page lies wholly past the end of the file.
      {"cut in a loaded segment", image.substr(0, cut),
       "is cut short: its segment " + std::to_string(last.index) + " (PT_LOAD) ends at byte " +
           std::to_string(last.end) + " but the file has " + std::to_string(cut) + " bytes"},
      {"an executable", executable, "is not a shared object: its ELF type is 2, not ET_DYN (3)"},
      {"another class", other_class,
       "is not a shared object of this build: its ELF class is " +
           std::to_string(static_cast<int>(other_class[EI_CLASS])) + ", not " +
           std::to_string(sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)},
  };
  for (const Row& row : rows) {
    const std::string path = Write("module.so", row.bytes);
    Module module;
    EXPECT_EQ(module.Load(path, "TOLVS@F").message(), "the module " + path + " " + row.expected) << row.name;
    EXPECT_EQ(module.entry(), nullptr) << row.name;
  }
  Module module;
  EXPECT_EQ(module.Load((dir_ / "missing.so").string(), "TOLVS@F").message(),
            "the module " + (dir_ / "missing.so").string() + " cannot be read: No such file or directory");
}

// dlvsym(handle, "TOLVS", "F") also finds a TOLVS without any version; such a library is not the module, and
// a run through it would replace a period's entries with whatever it posts.
TEST_F(ModuleLoaderTest, AnEntryWithoutItsVersionIsRefused) {
  Module module;
  EXPECT_EQ(module.Load(TOLVS_UNVERSIONED_MODULE_PATH, "TOLVS@F").message(),
            std::string("the module ") + TOLVS_UNVERSIONED_MODULE_PATH +
                " exports TOLVS without a version; its entry must be TOLVS at version F");
  EXPECT_EQ(module.entry(), nullptr);
  // The versioned stand-in passes the same check.
  Module versioned;
  const Status s = versioned.Load(TOLVS_STOP_MODULE_PATH, "TOLVS@F");
  EXPECT_TRUE(s.ok()) << s.message();

  auto db = NewDatabase(true);
  payroll::RunOptions o;
  o.year = 2024;
  o.month = 3;
  ASSERT_TRUE(Run(*db, o).ok());
  const std::string before = Content(*db);
  o.module_path = TOLVS_UNVERSIONED_MODULE_PATH;
  EXPECT_NE(Run(*db, o).message().find("exports TOLVS without a version"), std::string::npos);
  EXPECT_EQ(Content(*db), before);
}

}  // namespace
}  // namespace tolvs
