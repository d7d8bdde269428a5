// What `tolvs` says when its command line cannot be used: the message of a usage error, each line starting
// "tolvs: ", and where to read about the command.
#ifndef TOLVS_PAYROLL_COMMAND_USAGE_MESSAGE_H_
#define TOLVS_PAYROLL_COMMAND_USAGE_MESSAGE_H_

#include <string>
#include <string_view>

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace tolvs::payroll {

// The message of a usage error, as the failure message of the whole command line `app`. An option the
// chosen command does not have is named before anything else (a required option the mistyped one was meant
// to be would otherwise be reported missing), with the command's option of a close spelling when there is
// one; a word that names no command is answered with the list of commands.
std::string UsageMessage(const CLI::App* app, const CLI::Error& e);

// Of the long options of `command` (with their "--"), the one `typed` is a likely misspelling of: at most two
// edits away (a swap of two neighbouring letters counts as one), and fewer than half its length; "" when
// none is, or when two are equally close.
std::string CloseOption(const CLI::App& command, std::string_view typed);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMAND_USAGE_MESSAGE_H_
