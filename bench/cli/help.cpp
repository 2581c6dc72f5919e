/*
 * Keeps the help of every command in one constant table and answers two questions from it: the
 * bare usage line, which the command parser quotes in its errors and attaches to its forms, and
 * the full help text that --help and "help COMMAND" print. Both look the command up by exact name.
 * An unknown name gives nullptr or an empty string, which the callers take as no such command.
 */
#include "cli/help.h"

#include <string_view>

namespace cli {
namespace {

// One command's help. Every part is a string literal, so the pointers handed out stay valid for
// the whole run; a usage may span two lines when the command takes many options.
struct CommandText {
  std::string_view command;
  const char* usage;    // one line, without "gaugebench "
  const char* what;     // what it does, a few lines
  const char* options;  // one option a line, or ""
  const char* example;  // one or two command lines
};

// Each what, options and example text ends in a newline, which CommandHelp relies on for its blank
// lines. Every command that commands.cpp gives a Form needs an entry here, or its usage pointer
// would be null.
constexpr CommandText kCommands[] = {
    {"info", "info FILE.gau",
     "Prints what the bench reads of a module: PE facts, exports, imports, resources, the\n"
     "GaugeHeader, the element tree with every field, and the mouse areas in gauge pixels.\n",
     "", "gaugebench info build/gau/ap_switch.gau\n"},
    {"check", "check FILE.gau...",
     "Checks each module against the rules the host needs: the file (PE32 DLL, exports,\n"
     "imports, relocations, no C runtime), the records (Linkage, ImportTable, GaugeHeader,\n"
     "elements, mouse areas) and its sounds (a module with sounds keeps its instance handle).\n"
     "The release's own gauges (gauges/deliverables.txt) are also held to the sample panel's\n"
     "conventions; for any other module those are warnings. Lists each finding; exits 1 when\n"
     "any module has a violation, 0 when there are only warnings.\n",
     "", "gaugebench check build/gau/*.gau\n"},
    {"render", "render FILE.gau [--set ID=VALUE]... [--rules FILE] -o OUT.png",
     "Installs, initialises, updates and draws the gauge, then writes the frame as a PNG\n"
     "(pure black is see-through).\n",
     "  --set ID=VALUE   set host variable ID (decimal or 0x hex) before the update\n"
     "  --rules FILE     the simulator's KeyEvent rules, one \"KEYEVENT VARIABLE [MIN MAX]\" a line\n"
     "  -o, --output F   the PNG to write\n",
     "gaugebench render build/gau/manifold_gauge.gau --set 0x98=20000 -o manifold.png\n"},
    {"click", "click FILE.gau X Y [--set ID=VALUE]... [--rules FILE] [-o OUT.png] [--wav FILE]",
     "Presses and releases at gauge pixel (X, Y) and prints the KeyEvents and sounds that\n"
     "followed; a point outside every mouse area is named with the areas the gauge has.\n",
     "  --set ID=VALUE   set host variable ID before the click\n"
     "  --rules FILE     the simulator's KeyEvent rules\n"
     "  -o, --output F   write the gauge as it shows after the click\n"
     "  --wav FILE       write the last sound the click played\n",
     "gaugebench click build/gau/ap_switch.gau 15 10 -o ap.png\n"},
    {"drag", "drag FILE.gau X Y0 Y1 [Y2...] [--set ID=VALUE]... [--rules FILE] [-o OUT.png] [--wav FILE]",
     "Presses at (X, Y0), moves through Y1, Y2... and releases at the last height; prints the\n"
     "events that followed.\n",
     "  --set ID=VALUE   set host variable ID before the drag\n"
     "  --rules FILE     the simulator's KeyEvent rules\n"
     "  -o, --output F   write the gauge as it shows after the drag\n"
     "  --wav FILE       write the last sound the drag played\n",
     "gaugebench drag build/gau/quadrant.gau 60 30 10 0 -o quad.png\n"},
    {"run", "run SCENARIO [--gauges DIR] [--render-each DIR] [--rules FILE] [--update-images]\n"
     "    [--memory-budget MB] [--module-memory MB]",
     "Runs a scenario file, one step a line:\n"
     "  gauge FILE.gau | use GAUGE | set ID VALUE | click X Y | drag X Y0 Y1.. | update\n"
     "  render F.png\n"
     "  expect key ID VALUE | expect sound ID | expect nothing | expect variable ID VALUE\n"
     "  expect picture [GAUGE/]ELEMENT VALUE | expect image FILE.png [TOLERANCE]\n"
     "Prints each step's events; stops at the first failed expectation, naming its line, and\n"
     "exits 1.\n",
     "  --gauges DIR       look for the modules of `gauge` lines in DIR first\n"
     "  --render-each DIR  write a PNG of the current gauge after every step into DIR\n"
     "  --rules FILE       the simulator's KeyEvent rules\n"
     "  --update-images    write the pictures of `expect image` lines instead of comparing\n"
     "  --memory-budget MB  memory all the gauges may hold together (default 2048); the gauges\n"
     "                   past it are placeholders, with a warning\n"
     "  --module-memory MB  host memory one module may make the bench spend on its bitmaps and\n"
     "                   sounds (default 64); past it the call asking faults\n",
     "gaugebench run scenarios/ap_switch.txt --gauges build/gau\n"},
    {"panel", "panel PANEL.cfg --gauges DIR -o OUT.png [--set ID=VALUE]... [--rules FILE] [--verbose]\n"
     "    [--memory-budget MB] [--module-memory MB]",
     "Loads a whole panel (gauges found in DIR by gauge name or module!gauge), updates it and\n"
     "writes one PNG per visible window: OUT.png, then OUT-2.png...; prints the warnings; exits\n"
     "1 when no gauge loads (the PNGs are still written).\n",
     "  --gauges DIR     the folder of the modules\n"
     "  -o, --output F   the PNG of the first window\n"
     "  --set ID=VALUE   set host variable ID before the update\n"
     "  --rules FILE     the simulator's KeyEvent rules\n"
     "  -v, --verbose    also list the sections and keys of panel.cfg passed over\n"
     "  --memory-budget MB  memory all the gauges may hold together (default 2048); the gauges\n"
     "                   past it are placeholders, with a warning\n"
     "  --module-memory MB  host memory one module may make the bench spend on its bitmaps and\n"
     "                   sounds (default 64); past it the call asking faults\n",
     "gaugebench panel build/panels/twin_main/panel.cfg --gauges build/gau -o panel.png\n"},
    {"serve", "serve PANEL.cfg --gauges DIR [--port N] [--memory-budget MB] [--module-memory MB]\n"
     "    [--select-new]",
     "Shows the panel live in a web browser, on 127.0.0.1 only: press and drag the gauges, set\n"
     "variables, see and hear the events, edit the layout, record a session as a scenario.\n"
     "Prints the address; runs until Ctrl+C.\n",
     "  --gauges DIR     the folder of the modules\n"
     "  --port N         TCP port on 127.0.0.1 (default 8080; 0 picks a free one)\n"
     "  --select-new     open the page in edit mode on the gauges the last install added (as\n"
     "                   gaugebench-install.txt beside panel.cfg lists them): the first selected,\n"
     "                   each a click away in the side panel; an error when there are none\n"
     "  --memory-budget MB  memory all the gauges may hold together (default 2048); the gauges\n"
     "                   past it are placeholders, with a warning\n"
     "  --module-memory MB  host memory one module may make the bench spend on its bitmaps and\n"
     "                   sounds (default 64); past it the call asking faults\n",
     "gaugebench serve build/panels/twin_main/panel.cfg --gauges build/gau --port 0\n"},
    {"install", "install --sim SIMDIR --aircraft NAME [--window N] [--at X,Y] [--scale PERCENT] [--dry-run]\n"
     "    [--gauges DIR] [--sample PANEL.CFG]",
     "Copies the modules into SIMDIR/Gauges and adds them to the aircraft's Panel/panel.cfg, in\n"
     "its main panel (or [WindowNN]), sized and grouped as on the sample panel, on solid\n"
     "background and over no other gauge; when the main panel has no such room, in a pop-up\n"
     "window of their own (opened from the simulator's window menu by its title). All or nothing:\n"
     "every step is checked first, a failure takes back what was done. Files written over are\n"
     "kept as NAME.bak, NAME.bak2...; what was done is recorded in Panel/gaugebench-install.txt\n"
     "for uninstall.\n",
     "  --sim SIMDIR     the simulator's folder\n"
     "  --aircraft NAME  the aircraft folder (one name inside SIMDIR/Aircraft)\n"
     "  --window N       the [WindowNN] section (default: the main panel, else a pop-up)\n"
     "  --at X,Y         lay the gauges in rows from X,Y; refused if one would leave the window\n"
     "                   or cover another gauge\n"
     "  --scale PERCENT  the gauges' size against the sample panel\n"
     "  --dry-run        say what would change, change nothing\n"
     "  --gauges DIR     the modules to install (default: this build's)\n"
     "  --sample FILE    the sample panel.cfg giving sizes and groups\n",
     "gaugebench install --sim ~/Sim --aircraft Twin --dry-run\n"},
    {"uninstall", "uninstall --sim SIMDIR --aircraft NAME [--dry-run]",
     "Takes back what install recorded for the aircraft, newest install first: removes the lines\n"
     "it added (a line edited since is named and left), deletes the modules it copied while they\n"
     "hold what it copied and no panel.cfg under Aircraft names them, and puts back the files it\n"
     "kept aside. A record naming anything install would not write is refused, line named.\n",
     "  --sim SIMDIR     the simulator's folder\n"
     "  --aircraft NAME  the aircraft folder\n"
     "  --dry-run        say what would change, change nothing\n",
     "gaugebench uninstall --sim ~/Sim --aircraft Twin --dry-run\n"},
};

// Linear, case-sensitive search by exact name over the small table; no index is kept.
const CommandText* Find(std::string_view command) {
  for (const CommandText& c : kCommands)
    if (c.command == command) return &c;
  return nullptr;
}

}  // namespace

// Returns a pointer into the static table, not a copy.
const char* UsageOf(const std::string& command) {
  const CommandText* c = Find(command);
  return c == nullptr ? nullptr : c->usage;
}

// Builds the text in a fixed order: the usage, a blank line, what the command does, the options
// when there are any, then the example. For info, which has no options, it gives "usage:
// gaugebench info FILE.gau", a blank line, two lines of description, a blank line, "example:" and
// the indented command.
std::string CommandHelp(const std::string& command) {
  const CommandText* c = Find(command);
  if (c == nullptr) return {};
  // what already ends in a newline, so the "\n" before "options:" or "example:" leaves one blank
  // line.
  std::string text = std::string("usage: gaugebench ") + c->usage + "\n\n" + c->what;
  // An empty options string means the command has no options of its own, and the section is left
  // out.
  if (*c->options != '\0') text += std::string("\noptions:\n") + c->options;
  text += std::string("\nexample:\n  ") + c->example;
  return text;
}

}  // namespace cli
