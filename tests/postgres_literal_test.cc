// FNSQLFMT's literal on PostgreSQL. Promised: QuoteSqlLiteral(value) is one complete string literal, so that
// `SELECT <literal>` is a single statement whose one value is exactly the value, cut at a NUL and with its
// trailing spaces removed, on a server with standard_conforming_strings on; every other byte stands for
// itself.
//
// Tested against the throwaway server of the test run (TOLVS_TEST_POSTGRES; skipped without one), in a
// database of each encoding the payroll may live in, with the client encoding the same so that no conversion
// happens: SQL_ASCII, where every byte but NUL is text and must read back unchanged, and UTF8, where valid
// UTF-8 must read back unchanged and anything else must be refused by the server as an invalid byte sequence
// (SQLSTATE 22021), never read as other text. The values are a table of hand-picked cases, the corpus of the
// literal fuzzer (and, when TOLVS_LITERAL_CORPUS names a directory, the files in it: CI passes the corpus its
// fuzzer run has grown), and a few thousand seeded random byte strings. Statements go through the extended
// protocol, which refuses text holding more than one statement, and the value must come back as one text
// column of one row.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/text.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

constexpr unsigned kTextOid = 25;

// Whether `s` is well-formed UTF-8 as PostgreSQL takes it: no overlong forms, no surrogates, nothing beyond
// U+10FFFF.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) return false;
    }
    i += n;
  }
  return true;
}

std::string Shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

void AddFiles(const std::filesystem::path& dir, std::vector<std::string>* values) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    values->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
}

// Random byte strings, weighted towards what quoting and encodings get wrong.
std::vector<std::string> RandomValues(int count, uint64_t seed) {
  static const std::string kSpecial = std::string("'\\ ;-$\"\n\r\t*/&EeU_%") + '\0';
  std::mt19937_64 random(seed);
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i) {
    std::string v;
    const auto length = random() % 48;
    while (v.size() < length) {
      switch (random() % 4) {
        case 0:
          v += kSpecial[random() % kSpecial.size()];
          break;
        case 1:  // any byte, in every other value
          if (i % 2 == 0) v += static_cast<char>(random() % 256);
          break;
        case 2: {  // a code point as UTF-8, sometimes cut short
          const auto cp = static_cast<uint32_t>(random() % 0x110000);
          std::string seq;
          if (cp < 0x80) {
            seq = std::string(1, static_cast<char>(cp));
          } else if (cp < 0x800) {
            seq = {static_cast<char>(0xc0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3f))};
          } else if (cp < 0x10000) {
            seq = {static_cast<char>(0xe0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
                   static_cast<char>(0x80 | (cp & 0x3f))};
          } else {
            seq = {static_cast<char>(0xf0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
                   static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
          }
          if (i % 2 == 0 && random() % 8 == 0) seq.pop_back();
          v += seq;
          break;
        }
        default:
          v += static_cast<char>(0x20 + random() % 0x5f);
      }
    }
    values.push_back(std::move(v));
  }
  return values;
}

class PostgresLiteralTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
    std::string encoding = GetParam();
    name_ = "tolvs_literal_" + std::to_string(getpid()) + "_" + (encoding == "UTF8" ? "utf8" : "ascii");
    Admin("DROP DATABASE IF EXISTS " + name_);
    Admin("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING '" + encoding +
          "' LC_COLLATE 'C' LC_CTYPE 'C'");
    const std::string uri = testing::TestPostgres();
    conn_ = PQconnectdb((uri + (uri.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name_).c_str());
    ASSERT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
    ASSERT_EQ(PQsetClientEncoding(conn_, encoding.c_str()), 0) << PQerrorMessage(conn_);
    ASSERT_STREQ(PQparameterStatus(conn_, "standard_conforming_strings"), "on");
    ASSERT_STREQ(PQparameterStatus(conn_, "server_encoding"), encoding.c_str());
  }

  void TearDown() override {
    if (conn_ != nullptr) PQfinish(conn_);
    if (!name_.empty()) Admin("DROP DATABASE IF EXISTS " + name_);
  }

  static void Admin(const std::string& sql) {
    PGconn* conn = PQconnectdb(testing::TestPostgres().c_str());
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
  }

  // Sends the literal of `value` and checks what comes back; counts the values read back and refused.
  void RoundTrip(const std::string& value) {
    const std::string expected(RTrim(std::string_view(value).substr(0, value.find('\0'))));
    const bool representable = GetParam() != "UTF8" || ValidUtf8(expected);
    const std::string sql = "SELECT " + QuoteSqlLiteral(value);
    PGresult* r = PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (representable) {
      ++read_back_;
      EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << Shown(value) << ": " << PQerrorMessage(conn_);
      if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        EXPECT_EQ(PQntuples(r), 1) << Shown(value);
        EXPECT_EQ(PQnfields(r), 1) << Shown(value);
        EXPECT_EQ(PQftype(r, 0), kTextOid) << Shown(value);
        EXPECT_FALSE(PQgetisnull(r, 0, 0)) << Shown(value);
        const std::string read(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0)));
        EXPECT_EQ(Shown(read), Shown(expected)) << "value " << Shown(value);
      }
    } else {
      ++refused_;
      EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR) << Shown(value);
      const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      EXPECT_STREQ(state != nullptr ? state : "", "22021") << Shown(value) << ": " << PQerrorMessage(conn_);
    }
    PQclear(r);
  }

  PGconn* conn_ = nullptr;
  std::string name_;
  long read_back_ = 0;
  long refused_ = 0;
};

TEST_P(PostgresLiteralTest, EveryValueReadsBackExactlyOrIsRefusedAsBadEncoding) {
  std::vector<std::string> values = {
      "",
      "   ",
      "'",
      "''",
      "\\",
      "\\'",
      "'\\",
      "x'  ",
      "' || current_user || '",
      "'; SELECT 1; --",
      "$$",
      "$a$ x $a$",
      "E'\\x41'",
      "U&'\\0041'",
      "/* '",
      "a \t",
      "\t ",
      std::string("ab\0cd", 5),
      std::string("\0tail", 5),
      std::string("'\0'", 3),
      "\x01\x02\x1f\x7f",
      "Pe\xc3\xb1"
      "a",
      "\xc3",
      "\xc3'",
      "\xe2\x82",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xc0\xa7",
      "\xe0\x80\xa7",
      "\xef\xbf\xbe",
      "\xf0\x9f\x92\xb0 ",
      "\xff\xfe",
      std::string(65536, '\''),
      std::string(30000, '\\') + "'" + std::string(30000, ' '),
  };
  std::string all_bytes;
  for (int c = 1; c < 256; ++c) all_bytes += static_cast<char>(c);
  values.push_back(all_bytes);
  AddFiles(std::filesystem::path(TOLVS_SOURCE_DIR) / "fuzz/corpus/sql_literal", &values);
  const char* grown = std::getenv("TOLVS_LITERAL_CORPUS");
  if (grown != nullptr) AddFiles(grown, &values);
  for (std::string& v : RandomValues(4000, 20240301)) values.push_back(std::move(v));

  for (const std::string& value : values) RoundTrip(value);
  std::printf("%s: %zu values, %ld read back, %ld refused as invalid %s\n", GetParam().c_str(), values.size(),
              read_back_, refused_, GetParam().c_str());
  EXPECT_GT(read_back_, 1000);
  if (GetParam() == "UTF8") {
    EXPECT_GT(refused_, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, PostgresLiteralTest, ::testing::Values("SQL_ASCII", "UTF8"));

}  // namespace
}  // namespace tolvs
