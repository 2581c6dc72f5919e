// gaugebench: the host for our gauge modules on Linux.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>
#include "cli/commands.h"
#include "cli/help.h"

namespace {

// The general usage. It is printed for help, printed to stderr when no command is given, and used
// as the fallback when a command has no help text of its own.
const char kUsage[] =
    "usage: gaugebench COMMAND [ARGS]\n"
    "\n"
    "Runs gauge modules (.gau) in an emulated 32-bit host: loads the real module, drives its\n"
    "lifecycle routines and handlers, draws what it shows and logs the KeyEvents it sends.\n"
    "\n"
    "commands:\n"
    "  info FILE.gau                 PE facts, exports, imports, resources, GaugeHeader, the\n"
    "                                element tree with every field, the mouse areas\n"
    "  check FILE.gau...             structural and record rules; lists each violation,\n"
    "                                exits 1 if any\n"
    "  render FILE.gau [--set ID=VALUE]... -o OUT.png\n"
    "                                install, initialise, update and draw, then write the frame\n"
    "  click FILE.gau X Y [--set ID=VALUE]... [-o OUT.png]\n"
    "                                press and release at gauge pixel (X, Y); prints the events\n"
    "  drag FILE.gau X Y0 Y1 [Y2...] [--set ID=VALUE]... [-o OUT.png]\n"
    "                                press at (X, Y0), move through Y1.., release; prints events\n"
    "  run SCENARIO [--gauges DIR] [--render-each DIR] [--memory-budget MB] [--module-memory MB]\n"
    "                                run a scenario file: one step a line (gauge FILE, set ID V,\n"
    "                                click X Y, drag X Y0 Y1.., update, render F.png, expect key ID V,\n"
    "                                expect sound ID, expect nothing, expect variable ID V,\n"
    "                                expect picture ELEMENT V, expect image F.png [TOLERANCE]);\n"
    "                                prints the events of each step\n"
    "  panel PANEL.cfg --gauges DIR -o OUT.png [--set ID=VALUE]... [--verbose] [--memory-budget MB]\n"
    "        [--module-memory MB]\n"
    "                                load a whole panel (gauges found in DIR by gauge name or\n"
    "                                module!gauge), update it and write one PNG per visible window:\n"
    "                                OUT.png, then OUT-2.png, OUT-3.png...; prints the warnings;\n"
    "                                exits 1 when no gauge loads (the PNGs are still written)\n"
    "  serve PANEL.cfg --gauges DIR [--port N] [--memory-budget MB] [--module-memory MB]\n"
    "        [--select-new]\n"
    "                                the panel live in a web browser, on 127.0.0.1 only (port 8080;\n"
    "                                0 picks a free one): click and drag the gauges, set variables,\n"
    "                                see and hear the events; prints the address, runs until Ctrl+C\n"
    "  install --sim SIMDIR --aircraft NAME [--window N] [--at X,Y] [--scale PERCENT] [--dry-run]\n"
    "          [--gauges DIR] [--sample PANEL.CFG]\n"
    "                                copy our modules into SIMDIR/Gauges and add them to the\n"
    "                                aircraft's Panel/panel.cfg, in its main panel (or [WindowNN]),\n"
    "                                sized and grouped as on the sample panel, on solid background\n"
    "                                and over no other gauge; all or nothing; recorded for uninstall\n"
    "  uninstall --sim SIMDIR --aircraft NAME [--dry-run]\n"
    "                                take back what install recorded for the aircraft\n"
    "\n"
    "options:\n"
    "  --set ID=VALUE   set host variable ID (decimal or 0x hex) to VALUE before updating\n"
    "  --render-each D  (run) write a PNG of the current gauge after every step into D\n"
    "  --port N         (serve) TCP port on 127.0.0.1; 0 for any free port\n"
    "  --select-new     (serve) open in edit mode with the gauges of the last install selected\n"
    "  --rules FILE     KeyEvent rules of the simulator, one \"KEYEVENT VARIABLE [MIN MAX]\" a line\n"
    "  -o, --output F   PNG to write\n"
    "  --wav FILE       (click, drag) write the last sound the gesture played as a .wav file\n"
    "  -v, --verbose    (panel) also list the sections and keys of panel.cfg passed over\n"
    "  --memory-budget MB  (panel, serve, run) memory all the gauges may hold together\n"
    "                   (default 2048); the gauges past it are placeholders, with a warning\n"
    "  --module-memory MB  (panel, serve, run) host memory one module may make the bench spend\n"
    "                   on its bitmaps and sounds (default 64); past it the call asking faults\n"
    "  --update-images  (run) write the pictures of `expect image` lines instead of comparing\n"
    "  -h, --help       this text; after a command, that command's usage, options and example\n"
    "  --version        the release this bench belongs to and the emulator it runs on\n";

}  // namespace

int main(int argc, char** argv) {
  // The arguments without the program name, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  // help COMMAND prints that command's help only when it has some; "help nonsense" falls through
  // to the general usage below, on stdout with exit code 0.
  if (args.size() == 2 && args[0] == "help" && !cli::CommandHelp(args[1]).empty()) {
    std::fputs(cli::CommandHelp(args[1]).c_str(), stdout);
    return 0;
  }
  // Running with no arguments is a usage error, so the text goes to stderr with exit code 2; an
  // explicit help request goes to stdout with 0.
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    // Unicorn packs its version as major << 24 | minor << 16 | patch << 8 | extra, so each byte
    // taken from the top down is one field.
    const unsigned emulator = uc_version(nullptr, nullptr);
    std::printf("gaugebench %s, emulator Unicorn %u.%u.%u (%s)\n", GAUGEBENCH_VERSION, emulator >> 24,
                (emulator >> 16) & 0xFF, (emulator >> 8) & 0xFF, GAUGEBENCH_EMULATOR_ORIGIN);
    return 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  // A -h or --help anywhere after the command wins over running it: "gaugebench render x.gau
  // --help" prints render's help and loads nothing.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      const std::string help = cli::CommandHelp(command);
      std::fputs(help.empty() ? kUsage : help.c_str(), stdout);
      return 0;
    }
  }
  // Exit codes are the command's own result, 2 for a UsageError (with a pointer to --help) and 1
  // for any other exception; the UsageError handler comes first so usage mistakes keep their code.
  try {
    return cli::Run(command, args, std::cout);
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "gaugebench %s: %s (see gaugebench --help)\n", command.c_str(), e.what());
    return 2;
  } catch (const std::exception& e) {
    // Newlines in the message are flattened to spaces, so each failure is one line on stderr.
    std::string message = e.what();
    for (char& c : message)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "gaugebench %s: %s\n", command.c_str(), message.c_str());
    return 1;
  }
}
