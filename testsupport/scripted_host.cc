/*
 * Plays the engine's host from memory: the host calls answered here are logged as text in `calls`
 * first, then served from members a test fills beforehand. Table reads take two steps: PassThrough
 * rewinds the table's cursor and sets its error texts, then ReadNext copies one scripted row per
 * call into the current record. A lookup without a scripted entry falls back to a default instead
 * of failing.
 */
#include "testsupport/scripted_host.h"

namespace tolvs::testing {

std::vector<std::string> ScriptedHost::CallsTo(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    // Plain text match, so a prefix should end in "(" or "," to keep out longer names that begin
    // the same way.
    if (call.starts_with(prefix)) out.push_back(call);
  }
  return out;
}

void ScriptedHost::RewriteLoan() {
  ++rewrites;
  calls.push_back("RewriteLoan()");
}

void ScriptedHost::FetchLoanClass() {
  // Logged before the lookup, because a hit replaces the whole of `cmp`, CLASE_PRE included.
  calls.push_back("FetchLoanClass(" + std::string(cmp.CLASE_PRE.trimmed()) + ")");
  auto it = classes.find(std::string(cmp.CLASE_PRE.trimmed()));
  if (it != classes.end()) cmp = it->second;
}

void ScriptedHost::PassThrough(Table table, std::string_view statement) {
  calls.push_back("PassThrough(" + std::string(TableName(table)) + "," + std::string(statement) + ")");
  // The statement's text does not select rows: running it again serves the same rows from the
  // first.
  cursor_[table] = 0;
  switch (table) {
    case Table::LIB:
      lib = LibRow();
      break;
    case Table::MNDC:
      mndc = MndcRow();
      break;
    case Table::DCPT:
      dcpt = DcptRow();
      break;
  }
  auto failure = fail_statement.find(table);
  // A success blanks the texts of an earlier failure. The `fail_statement` entry is not consumed,
  // so it fails later statements too until the test erases it.
  errors_[table] = failure == fail_statement.end() ? Failure() : failure->second;
}

bool ScriptedHost::ReadNext(Table table) {
  calls.push_back("ReadNext(" + std::string(TableName(table)) + ")");
  if (fail_statement.count(table) != 0) return false;
  // With two rows the calls give true, true, false, and the record still holds the second row
  // after the last.
  std::size_t& at = cursor_[table];
  switch (table) {
    case Table::LIB:
      if (at >= lib_rows.size()) return false;
      lib = lib_rows[at++];
      return true;
    case Table::MNDC:
      if (at >= mndc_rows.size()) return false;
      mndc = mndc_rows[at++];
      return true;
    case Table::DCPT:
      if (at >= dcpt_rows.size()) return false;
      dcpt = dcpt_rows[at++];
      return true;
  }
  return false;
}

void ScriptedHost::StopWithMessage(std::string_view message) {
  stops.emplace_back(message);
  calls.push_back("Stop(" + std::string(message) + ")");
  // Thrown after the stop is recorded, so a test that catches it can still read the message.
  if (!continue_at_stop) throw RunEndedByUser{};
}

std::string ScriptedHost::FNSQLFMT(std::string_view value) {
  calls.push_back("FNSQLFMT(" + std::string(value) + ")");
  // The qualified call reaches the base version; unqualified, it would call itself without end.
  return HostServices::FNSQLFMT(value);
}

namespace {
// "-" keeps an argument left out distinct from an empty text or a 0.
std::string Optional(std::optional<std::string_view> text) { return text ? std::string(*text) : "-"; }
std::string Optional(std::optional<Byte> byte) { return byte ? std::to_string(*byte) : "-"; }
}  // namespace

std::string ScriptedHost::LEERVSV(std::string_view name, Byte flag, std::string_view description,
                                  std::string_view type, std::string_view default_value,
                                  std::optional<std::string_view> extra1,
                                  std::optional<std::string_view> extra2) {
  calls.push_back("LEERVSV(" + std::string(name) + "," + std::to_string(flag) + "," +
                  std::string(description) + "," + std::string(type) + "," + std::string(default_value) +
                  "," + Optional(extra1) + "," + Optional(extra2) + ")");
  auto it = variables.find(std::string(name));
  return it == variables.end() ? std::string(default_value) : it->second;
}

Amount ScriptedHost::O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte option1,
                              Byte option2, std::optional<Byte> option3) {
  const std::string options =
      std::to_string(option1) + "," + std::to_string(option2) + "," + Optional(option3);
  calls.push_back("O_SLDMSP(" + std::string(loan) + "," + std::string(concept_code) + "," + options + ")");
  // Only the options choose the balance, not the loan or concept: 6, 0 and no third option look up
  // "6,0,-".
  auto it = balances.find(options);
  return it == balances.end() ? 0 : it->second;
}

std::string ScriptedHost::VARCPTGEN(std::string_view concept_code, std::string_view arg2,
                                    std::string_view arg3, std::string_view variable, Byte option) {
  calls.push_back("VARCPTGEN(" + std::string(concept_code) + "," + std::string(arg2) + "," +
                  std::string(arg3) + "," + std::string(variable) + "," + std::to_string(option) + ")");
  auto it = concept_variables.find(std::string(variable));
  return it == concept_variables.end() ? std::string() : it->second;
}

}  // namespace tolvs::testing
