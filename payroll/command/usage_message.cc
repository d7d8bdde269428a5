#include "payroll/command/usage_message.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <vector>

namespace tolvs::payroll {
namespace {

// The edits that turn `a` into `b`: insertions, deletions, substitutions and swaps of neighbours.
std::size_t Edits(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// A word of the command line that is meant as an option: "-" or "--" and a letter ("-5" is a value, "--"
// ends the options).
bool LooksLikeOption(std::string_view word) {
  const std::size_t dashes = word.starts_with("--") ? 2 : word.starts_with("-") ? 1 : 0;
  return dashes > 0 && word.size() > dashes && std::isalpha(static_cast<unsigned char>(word[dashes]));
}

// The commands chosen, from the whole command line down to the last chosen: `tolvs`, `periods`, `add`.
std::vector<const CLI::App*> ChosenCommands(const CLI::App* app) {
  std::vector<const CLI::App*> chain{app};
  for (auto chosen = app->get_subcommands(); !chosen.empty(); chosen = chosen.front()->get_subcommands())
    chain.push_back(chosen.front());
  return chain;
}

// The first word a chosen command left over that is meant as an option, without its "=value"; none: "". A
// command that passes what it does not know to the one above (`periods add`) leaves it there.
std::string UnknownOption(const std::vector<const CLI::App*>& chain) {
  for (auto command = chain.rbegin(); command != chain.rend(); ++command) {
    for (const std::string& word : (*command)->remaining()) {
      if (LooksLikeOption(word)) return word.substr(0, word.find('='));
    }
  }
  return "";
}

}  // namespace

std::string CloseOption(const CLI::App& command, std::string_view typed) {
  std::string best;
  std::size_t best_edits = 3;
  bool tie = false;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::string candidate = "--" + name;
      const std::size_t edits = Edits(typed, candidate);
      if (edits * 2 >= name.size()) continue;
      if (edits < best_edits) {
        best = candidate;
        best_edits = edits;
        tie = false;
      } else if (edits == best_edits) {
        tie = true;
      }
    }
  }
  return tie ? "" : best;
}

// The command of `app` within two edits of `typed` (and fewer than half its letters), when exactly one is
// closest; else "".
std::string CloseCommand(const CLI::App& app, std::string_view typed) {
  std::string best;
  std::size_t best_edits = 3;
  bool tie = false;
  for (const CLI::App* sub : app.get_subcommands({})) {
    const std::string& name = sub->get_name();
    const std::size_t edits = Edits(typed, name);
    if (edits * 2 >= name.size()) continue;
    if (edits < best_edits) {
      best = name;
      best_edits = edits;
      tie = false;
    } else if (edits == best_edits) {
      tie = true;
    }
  }
  return tie ? "" : best;
}

std::string UsageMessage(const CLI::App* app, const CLI::Error& e) {
  const std::vector<const CLI::App*> chain = ChosenCommands(app);
  std::string command = "tolvs";
  for (std::size_t i = 1; i < chain.size(); ++i) command += " " + chain[i]->get_name();
  std::string what = e.what();
  std::string commands;
  for (const CLI::App* sub : app->get_subcommands({}))
    commands += (commands.empty() ? "" : ", ") + sub->get_name();
  if (chain.size() == 1 && !app->remaining().empty() && !LooksLikeOption(app->remaining().front())) {
    // A word that names no command leaves the subcommand missing; say which word, and the command of a close
    // spelling when there is one.
    const std::string typed = app->remaining().front();
    what = "unknown command '" + typed + "'";
    if (const std::string close = CloseCommand(*app, typed); !close.empty())
      what += "; did you mean " + close + "?";
    what += "; the commands are " + commands;
  } else if (chain.size() == 1 && app->remaining().empty() && app->get_subcommands().empty() &&
             dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    what = "a command is required; the commands are " + commands;
  } else if (const std::string unknown = UnknownOption(chain); !unknown.empty()) {
    what = "unknown option " + unknown;
    // The options of the command chosen last are the likeliest meant, then those of the commands above it.
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
      if (const std::string close = CloseOption(**c, unknown); !close.empty()) {
        what += "; did you mean " + close + "?";
        break;
      }
    }
  }
  return "tolvs: " + what + "\ntolvs: '" + command + " --help' shows the options\n";
}

}  // namespace tolvs::payroll
