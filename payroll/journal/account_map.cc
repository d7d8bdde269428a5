#include "payroll/journal/account_map.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

// The fields of one CSV line: commas separate, double quotes quote (a doubled one is a quote); false when a
// quote is left open.
bool CsvFields(const std::string& line, std::vector<std::string>* fields) {
  fields->assign(1, "");
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields->back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields->back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields->emplace_back();
    } else {
      fields->back() += c;
    }
  }
  return !quoted;
}

// `text` without the spaces and tabs at its ends.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Why a ledger cannot read `account` as an account name, or "" when it can.
std::string AccountProblem(const std::string& account) {
  if (account.empty()) return "an empty account";
  for (unsigned char c : account) {
    if (c < 0x20 || c == 0x7f) return "a control character in account " + ShownText(account);
  }
  if (account.find("  ") != std::string::npos)
    return "two spaces in a row in account " + ShownText(account) +
           " (a ledger reads them as the amount's start)";
  if (account.front() == ' ' || account.back() == ' ' || account.front() == ';')
    return "account " + ShownText(account) + " starts or ends with a space or starts with ';'";
  // A posting's first character can mark it: '(' and '[' make it virtual, '*' and '!' are its status.
  if (account.find_first_of("([*!") == 0)
    return "account " + ShownText(account) + " starts with '" + account.front() +
           "', which a ledger reads as a mark of the posting, not as the account's name";
  if (!IsUtf8(account)) return "account " + ShownText(account) + " is not UTF-8 text";
  return "";
}

// Adds the row of `fields` (trimmed, three of them) to *map; `where` names the line for a refusal.
Status AddRow(const std::vector<std::string>& fields, const std::string& where, AccountMap* map) {
  const std::string& code = fields[0];
  if (code == kRoundingConcept) {
    if (!map->rounding.empty()) return Status::Error(where + "a second " + kRoundingConcept + " row");
    if (!fields[1].empty() && !fields[2].empty() && fields[1] != fields[2])
      return Status::Error(where + "the rounding row names two accounts; it takes one");
    map->rounding = fields[1].empty() ? fields[2] : fields[1];
    if (const std::string problem = AccountProblem(map->rounding); !problem.empty())
      return Status::Error(where + problem);
    return Status::Ok();
  }
  if (code.size() > 4 && code != kPrepaymentConcept) {
    return Status::Error(where + "concept " + ShownText(code) +
                         " is longer than 4 bytes; entries carry a concept's first 4 bytes");
  }
  if (map->concepts.count(code))
    return Status::Error(where + "concept " + ShownText(code) + " is mapped twice");
  for (int side = 1; side <= 2; ++side) {
    if (const std::string problem = AccountProblem(fields[side]); !problem.empty())
      return Status::Error(where + (side == 1 ? "debit: " : "credit: ") + problem);
  }
  map->concepts[code] = {fields[1], fields[2]};
  return Status::Ok();
}

// The whole text of the map file at `path`: a regular file of at most kMostAccountMapBytes, read no further
// than one byte past them, so that a device or a file still growing cannot hold the command.
Status MapText(const std::string& path, std::string* text) {
  const std::string shown = EscapedForMessage(path);
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return Status::Error("cannot read the account map " + shown + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Status::Error("the account map " + shown + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("cannot read the account map " + shown);
  text->resize(kMostAccountMapBytes + 1);
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  if (in.bad()) return Status::Error("cannot read the account map " + shown);
  text->resize(static_cast<std::size_t>(in.gcount()));
  if (text->size() > kMostAccountMapBytes) {
    return Status::Error("the account map " + shown + " is larger than " +
                         std::to_string(kMostAccountMapBytes) + " bytes; a map holds a row per concept");
  }
  return Status::Ok();
}

}  // namespace

Status ReadAccountMap(const std::string& path, AccountMap* map) {
  *map = AccountMap();
  std::string text;
  TOLVS_RETURN_IF_ERROR(MapText(path, &text));
  // A spreadsheet's "CSV UTF-8" begins with a byte order mark, which is no part of the header.
  if (text.starts_with("\xef\xbb\xbf")) text.erase(0, 3);
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool header = false;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = EscapedForMessage(path) + " line " + std::to_string(number) + ": ";
    if (Trimmed(line).empty()) continue;
    if (!CsvFields(line, &fields)) return Status::Error(where + "a quote is not closed");
    for (std::string& f : fields) f = Trimmed(f);
    if (!header) {
      if (fields != std::vector<std::string>{"concept", "debit", "credit"})
        return Status::Error(where + "the header must be concept,debit,credit");
      header = true;
      continue;
    }
    if (fields.size() != 3)
      return Status::Error(where + std::to_string(fields.size()) +
                           " fields, where concept,debit,credit are 3");
    TOLVS_RETURN_IF_ERROR(AddRow(fields, where, map));
  }
  if (!header)
    return Status::Error(EscapedForMessage(path) + ": empty; it needs the header concept,debit,credit");
  if (map->rounding.empty()) {
    return Status::Error(EscapedForMessage(path) + ": no " + kRoundingConcept +
                         " row naming the rounding account");
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
