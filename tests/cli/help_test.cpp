// `gaugebench COMMAND --help` (and `gaugebench help COMMAND`) prints that command's usage, its
// options and an example, not the list of every command; the global help stays for the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The command's exit status and everything it wrote to stdout.
struct Result {
  int status;
  std::string out;
};

// Runs the built gaugebench binary through the shell with stderr discarded and reads stdout until
// end of file. The status is the exit code when the process exited normally; it is -1 when it did
// not or when `popen` failed.
Result Bench(const std::string& args) {
  const std::string command = std::string(GAUGEBENCH) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  // `pclose` returns a wait status, not an exit code, so it is decoded with
  // `WIFEXITED`/`WEXITSTATUS`.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CommandHelp, EachCommandPrintsItsOwnUsageOptionsAndExample) {
  const struct {
    const char* command;
    const char* option;  // an option only this command's help explains, or "" for none
  } cases[] = {
      {"info", ""},           {"check", ""},           {"render", "--set ID=VALUE"}, {"click", "--wav FILE"},
      {"drag", "--wav FILE"}, {"run", "--update-images"}, {"panel", "--verbose"},   {"serve", "--port N"},
      {"install", "--dry-run"},
  };
  for (const auto& c : cases) {
    // Every command is asked for help in all three accepted forms, and each form must print the
    // same kind of page.
    for (const std::string form : {std::string(c.command) + " --help", std::string(c.command) + " -h", "help " + std::string(c.command)}) {
      SCOPED_TRACE(form);
      const Result r = Bench(form);
      EXPECT_EQ(r.status, 0);
      // `rfind` from position 0 is a prefix check: the output must begin with the command's usage
      // line.
      EXPECT_EQ(r.out.rfind(std::string("usage: gaugebench ") + c.command + " ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find(std::string("\nexample:\n  gaugebench ") + c.command + " "), std::string::npos) << r.out;
      // Only commands with a distinctive option are required to show an options section and that
      // option.
      if (*c.option) EXPECT_NE(r.out.find(std::string("\noptions:\n")), std::string::npos) << r.out;
      if (*c.option) EXPECT_NE(r.out.find(c.option), std::string::npos) << r.out;
      // The word "commands:" appears only in the global help, so its absence shows the command's
      // own page was printed.
      EXPECT_EQ(r.out.find("commands:"), std::string::npos) << "the global help, not the command's:\n" << r.out;
    }
  }
}

TEST(CommandHelp, HelpAfterOtherArgumentsStillWinsAndTheGlobalHelpStays) {
  // `--help` placed after the positional arguments still prints click's usage with status 0,
  // instead of running the click.
  const Result click = Bench("click some.gau 1 2 --help");
  EXPECT_EQ(click.status, 0);
  EXPECT_EQ(click.out.rfind("usage: gaugebench click FILE.gau X Y", 0), 0u) << click.out;
  // The bare forms, and `--help` after an unknown command, fall back to the global help with its
  // command list.
  for (const char* global : {"--help", "help", "nonsuch --help"}) {
    const Result r = Bench(global);
    EXPECT_EQ(r.status, 0) << global;
    EXPECT_NE(r.out.find("commands:"), std::string::npos) << global << ":\n" << r.out;
  }
}

}  // namespace
