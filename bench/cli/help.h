// Each command's own help: `gaugebench COMMAND --help` prints its usage, options and an example.
#pragma once

#include <string>

namespace cli {

// The command's usage line without "gaugebench ", or nullptr for an unknown command.
const char* UsageOf(const std::string& command);

// The command's help text, or empty for an unknown command.
std::string CommandHelp(const std::string& command);

}  // namespace cli
