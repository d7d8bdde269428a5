// The mapping layer on its own: stored text as messages show it, cuts that would split a UTF-8 character,
// text sizes in bytes (in the host's reading and in the PostgreSQL schema), and the column reference kept
// equal to the schema description.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "payroll/mapping/column_reference.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::ColumnKind;
using payroll::CutSplitsCharacter;
using payroll::EscapedForMessage;
using payroll::FieldReader;
using payroll::QuotedForMessage;
using payroll::Status;
using payroll::Value;
using payroll::ValueView;

ValueView TextView(std::string_view text) { return {Value::Kind::Text, 0, 0, text}; }

TEST(MessageText, EveryByteIsShownReadablyAndLongTextIsCutBetweenCharacters) {
  const std::string forty(40, 'k');
  const struct {
    std::string text, shown;
  } cases[] = {
      {"P-0001", "P-0001"},
      {"", ""},
      {std::string("A\x01\nB\x7f", 5), "A\\x01\\x0aB\\x7f"},
      {std::string("\0x", 2), "\\x00x"},
      {"Peña Ñúñez €", "Peña Ñúñez €"},  // UTF-8 is shown as it is
      {"Pe\xf1"
       "a",
       "Pe\\xf1a"},                         // a Latin-1 byte begins no UTF-8 character
      {"\xc3", "\\xc3"},                    // a character cut short
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate is not a character
      {forty, forty},                       // 40 bytes fit
      {forty + "x", forty + "..."},
      {std::string(39, 'k') + "é", std::string(39, 'k') + "..."},  // é would end at byte 41: cut before it
      {std::string(100000, '\x01'),
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\\x01";
         return s + "...";
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapedForMessage(c.text), c.shown) << c.text.size() << " bytes";
    EXPECT_EQ(QuotedForMessage(c.text), "'" + c.shown + "'");
  }
}

TEST(MessageText, ACutSplitsACharacterOnlyWhenItFallsInsideOne) {
  const struct {
    std::string text;
    std::size_t bytes;
    bool splits;
  } cases[] = {
      {"K001X", 4, false},
      {"K00", 4, false},  // the text fits
      {"KÑ01", 2, true},
      {"KÑ01", 3, false},
      {"KÑ01", 1, false},
      {"K€12", 2, true},
      {"K€12", 3, true},
      {"K€12", 4, false},
      {"K😀", 2, true},
      {"K😀", 4, true},
      {"K😀", 5, false},
      {"AB\xb0"
       "C",
       2, false},  // a stray continuation byte is no character to split
      {"\xe2\x82"
       "AB",
       1, false},  // nor is a sequence cut short
      {"Ñ", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CutSplitsCharacter(c.text, c.bytes), c.splits) << c.text << " at " << c.bytes;
}

TEST(FieldReader, TextSizesCountBytesAndAFittingTextIsReadWhole) {
  FixedText<30> name;
  // 28 characters, 35 bytes.
  const std::string accented = "José María Ñúñez Peñaranda Ó";
  FieldReader refused("loan ", "P-0003");
  refused.Read(TextView(accented), "MSP.EMPLEADO", &name);
  EXPECT_EQ(refused.status().message(),
            "loan P-0003: MSP.EMPLEADO holds 'José María Ñúñez Peñaranda Ó', which is 35 bytes long (28 "
            "characters); the field holds 30 bytes");

  FieldReader latin1("loan ", "P-0003");
  latin1.Read(TextView(std::string(29, 'a') + "\xf1\xf1"), "MSP.EMPLEADO", &name);
  EXPECT_EQ(latin1.status().message(), "loan P-0003: MSP.EMPLEADO holds '" + std::string(29, 'a') +
                                           "\\xf1\\xf1', which is 31 bytes long; the field holds 30 bytes");

  // Exactly 30 bytes, and trailing spaces beyond the field: read whole, nothing cut inside a character.
  FieldReader fits("loan ", "P-0003");
  const std::string thirty = "Ñúñez Peñaranda Gómez Ña";
  ASSERT_EQ(thirty.size(), 30u);
  fits.Read(TextView(thirty + "   "), "MSP.EMPLEADO", &name);
  EXPECT_TRUE(fits.status().ok()) << fits.status().message();
  EXPECT_EQ(name.trimmed(), thirty);
}

TEST(FieldReader, TheRecordKeyIsShownLikeTheValue) {
  const std::string key =
      "P\x01"
      "7\n" +
      std::string(100000, 'x');
  FieldReader reader("loan ", key, ", a row of LIB");
  double value = 0;
  reader.Read(TextView("mucho"), "LIB.VALOR", &value);
  EXPECT_EQ(reader.status().message(),
            "loan P\\x017\\x0a" + std::string(36, 'x') +
                "..., a row of LIB: LIB.VALOR holds 'mucho', which is not a number");
}

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(TOLVS_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ColumnReference, DocsColumnsMdIsTheGeneratedReference) {
  EXPECT_TRUE(SourceFile("docs/columns.md") == payroll::ColumnReference())
      << "docs/columns.md differs from the schema description in payroll/mapping/schema.cc; regenerate it:\n"
         "  cmake --build build --target tolvs_columns_doc && build/tolvs_columns_doc > docs/columns.md";
}

// Late interest is one month of the rate on the overdue part, the monthly factor charged once (the run's
// amount is pinned in the late-interest tests): the columns it is made of say so, and not the factor twice.
TEST(ColumnReference, LateInterestIsDescribedAsTheRunChargesIt) {
  for (const auto& [table, column] : {std::pair{"SLD", "SALDO_MORA"}, std::pair{"CMP", "TASA_IM"}}) {
    const payroll::ColumnSpec* described = nullptr;
    for (const payroll::ColumnSpec& c : payroll::PayrollTable(table).columns) {
      if (c.name == std::string_view(column)) described = &c;
    }
    ASSERT_NE(described, nullptr) << table << "." << column;
    const std::string_view meaning = described->meaning;
    EXPECT_NE(meaning.find("SALDO_MORA x f, with f"), std::string_view::npos) << table << "." << column;
    EXPECT_EQ(meaning.find("x f x f"), std::string_view::npos) << table << "." << column;
  }
}

TEST(ColumnReference, EveryTableAndColumnIsDescribed) {
  for (const payroll::TableSpec& t : payroll::PayrollTables()) {
    EXPECT_NE(std::string_view(t.meaning), "") << t.name;
    for (const payroll::ColumnSpec& c : t.columns) {
      EXPECT_NE(std::string_view(c.meaning), "") << t.name << "." << c.name;
      EXPECT_NE(std::string_view(c.example), "") << t.name << "." << c.name;
      EXPECT_EQ(c.kind == ColumnKind::Text, c.size > 0) << t.name << "." << c.name;
    }
  }
}

// PostgreSQL's VARCHAR(n) counts characters; the schema adds a limit in bytes so that the database refuses
// what the host's reading would.
class PostgresSchemaTest : public testing::PayrollFixture {
 protected:
  PostgresSchemaTest() : PayrollFixture("postgresql") {}
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }
};

TEST_F(PostgresSchemaTest, EveryTextColumnRefusesMoreBytesThanItsSize) {
  auto db = NewDatabase(false);
  for (const payroll::TableSpec& t : payroll::PayrollTables()) {
    for (const payroll::ColumnSpec& column : t.columns) {
      if (column.kind != ColumnKind::Text) continue;
      // A row whose key columns hold short values and whose column under test holds `text`.
      const auto insert = [&](const std::string& text) {
        std::string names, marks;
        std::vector<Value> values;
        for (const payroll::ColumnSpec& c : t.columns) {
          const bool key = std::find_if(t.key.begin(), t.key.end(), [&](const char* k) {
                             return std::string_view(k) == c.name;
                           }) != t.key.end();
          if (c.name != std::string_view(column.name) && !key) continue;
          names += (names.empty() ? "" : ", ") + std::string(c.name);
          marks += marks.empty() ? "?" : ", ?";
          if (c.name == std::string_view(column.name)) {
            values.push_back(Value::Of(text));
          } else {
            values.push_back(c.kind == ColumnKind::Text ? Value::Of("k") : Value::Of(int64_t{1}));
          }
        }
        return db->Execute("INSERT INTO " + std::string(t.name) + " (" + names + ") VALUES (" + marks + ")",
                           values);
      };
      const std::size_t n = static_cast<std::size_t>(column.size);
      const std::string where = std::string(t.name) + "." + column.name;
      // n characters in n + 1 bytes: within VARCHAR(n), beyond the field.
      const Status too_long = insert(std::string(n - 1, 'a') + "é");
      EXPECT_NE(too_long.message().find("violates check constraint"), std::string::npos)
          << where << ": " << too_long.message();
      // n bytes, and trailing spaces past them, fit as the host reads them.
      const Status fits = insert(std::string(n - 2, 'a') + "é  ");
      EXPECT_TRUE(fits.ok()) << where << ": " << fits.message();
      Exec(*db, "DELETE FROM " + std::string(t.name));
    }
  }
}

}  // namespace
}  // namespace tolvs
