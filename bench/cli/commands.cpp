/*
 * Turns a gaugebench command and its argument words into work. Run sends install and uninstall
 * straight to their own parser; for any other command, Parse reads every word into one Options,
 * CheckForm compares that with the command's Form, and a per-command function does the work.
 * Module commands go through Open, which loads the module, reads the rules file and applies the
 * --set values, then drive the module and print through Refresh and PrintEvents. Bad usage is
 * thrown as UsageError and other failures as std::runtime_error or whatever the host throws, for
 * the caller to turn into messages and exit codes.
 */
#include "cli/commands.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <sstream>

#include "cli/help.h"
#include "cli/info.h"
#include "cli/install_command.h"
#include "install/install.h"
#include "cli/numbers.h"
#include "cli/scenario.h"
#include "host/module.h"
#include "panel/command.h"
#include "host/records_check.h"
#include "release_gauges.h"
#include "host/wav.h"
#ifndef GAUGEBENCH_WITHOUT_SERVE
#include "serve/server/serve.h"
#endif

namespace cli {
namespace {

// Everything Parse read from the command line, filled in whatever the command is; CheckForm later
// rejects the options the command does not take. The two memory fields hold bytes, not megabytes.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::pair<uint32_t, double>> sets;
  std::string output;
  std::string rules;
  std::string gauges;
  std::string renderEach;
  std::string port;
  std::string wav;
  uint64_t memoryBudget = panel::kDefaultMemoryBudget;
  uint64_t moduleMemory = host::kDefaultHostMemoryLimit;
  bool verbose = false;
  bool updateImages = false;
  bool selectNew = false;
  std::vector<std::string> given;  // the options used, as named in the usage (-o for --output)
};

// Splits the word at its first '='. The id must be a whole number from 0 to 0xFFFFFFFF so it fits
// uint32_t, and the value must parse as a real: "152=0.5" gives {152, 0.5}, and "152" alone is a
// usage error.
std::pair<uint32_t, double> ParseSet(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) throw UsageError("--set expects ID=VALUE, got \"" + text + "\"");
  const auto id = ParseInteger(text.substr(0, eq));
  const auto value = ParseReal(text.substr(eq + 1));
  if (!id || *id < 0 || *id > 0xFFFFFFFFll) throw UsageError("--set: \"" + text.substr(0, eq) + "\" is not a variable id");
  if (!value) throw UsageError("--set: \"" + text.substr(eq + 1) + "\" is not a number");
  return {static_cast<uint32_t>(*id), *value};
}

Options Parse(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word as this option's value and moves i past it, so the loop does not read
    // that word again; an option at the end of the list is a usage error.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    // A word starting with '-' counts as an option unless it parses as an integer, so negative
    // coordinates such as -5 stay positional; a lone "-" is positional too.
    const bool option = a.size() > 1 && a[0] == '-' && !ParseInteger(a);
    // Each option is recorded under the name the Form tables use: --output as -o and --set=... as
    // --set, so CheckForm can look it up.
    if (option) o.given.push_back(a == "--output" ? "-o" : a.rfind("--set=", 0) == 0 ? "--set" : a);
    if (a == "--set") {
      o.sets.push_back(ParseSet(value()));
    } else if (a.rfind("--set=", 0) == 0) {
      o.sets.push_back(ParseSet(a.substr(6)));
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
      // The short -v is recorded as --verbose, the name listed in panel's Form.
      o.given.back() = "--verbose";
    } else if (a == "-o" || a == "--output") {
      o.output = value();
    } else if (a == "--rules") {
      o.rules = value();
    } else if (a == "--wav") {
      o.wav = value();
    } else if (a == "--gauges") {
      o.gauges = value();
    } else if (a == "--render-each") {
      o.renderEach = value();
    } else if (a == "--update-images") {
      o.updateImages = true;
    } else if (a == "--select-new") {
      o.selectNew = true;
    } else if (a == "--port") {
      o.port = value();
    } else if (a == "--memory-budget" || a == "--module-memory") {
      // Megabytes from 1 to 1048576 are shifted into bytes, so 2048 becomes 2048 << 20 =
      // 2147483648; the top value, 2^40 bytes, still fits uint64_t.
      const std::string& text = value();
      const auto mb = ParseInteger(text);
      if (!mb || *mb < 1 || *mb > 1024 * 1024) throw UsageError(a + " expects a whole number of megabytes from 1 to 1048576, got \"" + text + "\"");
      (a == "--memory-budget" ? o.memoryBudget : o.moduleMemory) = static_cast<uint64_t>(*mb) << 20;
    } else if (option) {
      throw UsageError("unknown option " + a);
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

// What each command takes: how many positional arguments and which options. Anything else is a
// usage error naming the argument, so a mistyped or misplaced word is never silently ignored.
// The usage lines are the commands' help (help.cpp).
struct Form {
  // fewest and most bound the positional count, with most set to SIZE_MAX for commands that take a
  // list; usage is filled in from the help table.
  size_t fewest, most;
  std::set<std::string> options;
  const char* usage = nullptr;
};

const Form* FormOf(const std::string& command) {
  constexpr size_t many = SIZE_MAX;
  // Built once on first use. Each usage pointer comes from the static help table, so the usage
  // quoted in errors is the same text that --help prints.
  static const std::map<std::string, Form> forms = [] {
    std::map<std::string, Form> f = {
        {"info", {1, 1, {}}},
        {"check", {1, many, {}}},
        {"render", {1, 1, {"--set", "--rules", "-o"}}},
        {"click", {3, 3, {"--set", "--rules", "-o", "--wav"}}},
        {"drag", {4, many, {"--set", "--rules", "-o", "--wav"}}},
        {"run", {1, 1, {"--gauges", "--render-each", "--rules", "--update-images", "--memory-budget", "--module-memory"}}},
        {"panel", {1, 1, {"--gauges", "-o", "--set", "--rules", "--verbose", "--memory-budget", "--module-memory"}}},
        {"serve", {1, 1, {"--gauges", "--port", "--memory-budget", "--module-memory", "--select-new"}}},
    };
    for (auto& [command, form] : f) form.usage = UsageOf(command);
    return f;
  }();
  // A command without a Form gives nullptr, which the callers treat as unknown.
  const auto it = forms.find(command);
  return it == forms.end() ? nullptr : &it->second;
}

// Options are checked before positional counts. Too few words give the bare usage, while an extra
// word is named: click allows at most 3, so "click a 1 2 3" names "3".
void CheckForm(const std::string& command, const Options& o) {
  const Form* form = FormOf(command);
  if (form == nullptr) throw UsageError("unknown command \"" + command + "\"");
  for (const std::string& option : o.given)
    if (!form->options.count(option)) throw UsageError(command + " does not take " + option + "; usage: gaugebench " + form->usage);
  if (o.positional.size() > form->most)
    throw UsageError(command + " does not take the argument \"" + o.positional[form->most] + "\"; usage: gaugebench " + form->usage);
  if (o.positional.size() < form->fewest) throw UsageError(std::string("usage: gaugebench ") + form->usage);
}

// A folder the command needs, named once when it is not there.
void NeedFolder(const std::string& path, const char* option) {
  // The error_code overloads keep a filesystem failure from throwing; a path that cannot be
  // examined is reported as no such folder.
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec))
    throw std::runtime_error(path + ": " + (std::filesystem::exists(path, ec) ? "not a folder" : "no such folder") + " (given as " + option + ")");
}

// Pixels are bounded to plus or minus 100000, so the cast to int32_t cannot overflow.
int32_t Coordinate(const std::string& text, const char* what) {
  const auto v = ParseInteger(text);
  if (!v || *v < -100000 || *v > 100000) throw UsageError(std::string(what) + " \"" + text + "\" is not a whole number of pixels");
  return static_cast<int32_t>(*v);
}

// Loads positional[0] as the module. The rules file is read before the --set values, and those are
// applied in the order given, so both are in place before the caller starts the module.
std::unique_ptr<host::Module> Open(const Options& o, size_t atLeast, const char* form) {
  if (o.positional.size() < atLeast) throw UsageError(std::string("usage: gaugebench ") + form);
  auto module = host::Module::Load(o.positional[0]);
  if (!o.rules.empty()) {
    std::ifstream in(o.rules);
    if (!in) throw std::runtime_error("cannot open rules file " + o.rules);
    module->simulator().loadRules(in, o.rules);
  }
  for (const auto& [id, value] : o.sets) module->simulator().setVariable(id, value);
  return module;
}

// Runs one update and one draw of the module, then writes its frame only when -o was given, and
// reports the frame's size.
void Refresh(host::Module& m, const Options& o, std::ostream& out) {
  m.update();
  m.draw();
  if (!o.output.empty()) {
    render::writePng(m.frame(), o.output);
    out << "wrote " << o.output << " (" << m.frame().width << " x " << m.frame().height << ")\n";
  }
}

// Prints only the events appended from index from onward, which the caller read before its action.
// With --wav it writes the last Sound event among them, and it fails when there was none, after
// the events have been printed.
void PrintEvents(host::Module& m, size_t from, const Options& o, std::ostream& out) {
  const auto& events = m.simulator().events();
  if (events.size() == from) out << "no events\n";
  const host::Event* lastSound = nullptr;
  for (size_t i = from; i < events.size(); ++i) {
    out << host::FormatEvent(events[i]) << "\n";
    if (events[i].kind == host::Event::Kind::Sound) lastSound = &events[i];
  }
  if (!o.wav.empty()) {
    if (lastSound == nullptr) throw std::runtime_error("no sound was played to write to " + o.wav);
    host::WriteWav(*lastSound, o.wav);
    out << "wrote " << o.wav << "\n";
  }
}

int Info(const Options& o, std::ostream& out) {
  auto m = Open(o, 1, UsageOf("info"));
  out << Describe(*m);
  return 0;
}

// The release's gauges, by gauge name, are judged by the panel's own rules; others by the host's.
host::Judgement JudgementFor(const std::string& gaugeName) {
  // Linear search of kReleaseGauges by gauge name; a name that is not listed means the host's
  // rules apply.
  for (const ReleaseGauge& g : kReleaseGauges)
    if (gaugeName == g.gaugeName) return host::Judgement::Release;
  return host::Judgement::Host;
}

// File rules that are only our release's style, warnings for any other module.
bool HouseFileRule(const std::string& rule) { return rule == "version-resource"; }

// Pluralises by appending s: Count(1, "warning") is "1 warning", Count(3, "warning") is "3
// warnings".
std::string Count(size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// Checks each file on its own: a load or check failure becomes a "load" finding for that file, and
// the loop goes on. Returns 1 when any file has a violation; warnings alone keep the result at 0.
int Check(const Options& o, std::ostream& out) {
  if (o.positional.empty()) throw UsageError(std::string("usage: gaugebench ") + UsageOf("check"));
  int failed = 0;
  for (const std::string& path : o.positional) {
    std::vector<pe::Violation> findings;
    // Stays Release if an exception comes before the gauge name is read, so that file's findings
    // are not turned into warnings.
    host::Judgement judgement = host::Judgement::Release;
    try {
      findings = pe::checkModule(pe::load(path));
      auto m = host::Module::Load(path);
      judgement = JudgementFor(m->gaugeName());
      for (auto& v : host::CheckRecords(*m, judgement)) findings.push_back(v);
    } catch (const std::exception& e) {
      findings.push_back({"load", e.what()});
    }
    // For a module outside the release, house-style file findings become warnings; every other
    // finding keeps its own warning flag.
    if (judgement == host::Judgement::Host)
      for (auto& v : findings) v.warning |= HouseFileRule(v.rule);
    const size_t warnings = std::count_if(findings.begin(), findings.end(), [](const pe::Violation& v) { return v.warning; });
    const size_t violations = findings.size() - warnings;
    out << path << ": ";
    if (violations == 0) {
      out << "ok";
    } else {
      ++failed;
      out << Count(violations, "violation");
    }
    // With 0 violations and 2 warnings this prints "ok, 2 warnings"; with 1 of each it prints "1
    // violation and 1 warning".
    if (warnings > 0) out << (violations == 0 ? ", " : " and ") << Count(warnings, "warning");
    if (judgement == host::Judgement::Host) out << " (not a gauge of the release: judged by the host's rules)";
    out << "\n";
    for (const auto& v : findings) out << "  " << (v.warning ? "warning " : "") << "[" << v.rule << "] " << v.detail << "\n";
  }
  return failed == 0 ? 0 : 1;
}

int RenderCommand(const Options& o, std::ostream& out) {
  // -o is required here even though the Form lists it as an option, and it is checked before the
  // module is loaded.
  if (o.output.empty()) throw UsageError("render needs -o OUT.png");
  auto m = Open(o, 1, UsageOf("render"));
  m->start();
  Refresh(*m, o, out);
  return 0;
}

// click FILE X Y, or drag FILE X Y0 Y1 [Y2...]: the gesture, its events, then a refresh.
int Gesture(const Options& o, bool drag, std::ostream& out) {
  const char* form = UsageOf(drag ? "drag" : "click");
  auto m = Open(o, drag ? 4 : 3, form);
  // A click takes exactly X and one Y; a drag may take any number of Ys after Y0.
  if (!drag && o.positional.size() != 3) throw UsageError(std::string("usage: gaugebench ") + form);
  // Coordinates are parsed before start, so a bad number fails before the module runs.
  const int32_t x = Coordinate(o.positional[1], "X");
  std::vector<int32_t> ys;
  for (size_t i = 2; i < o.positional.size(); ++i) ys.push_back(Coordinate(o.positional[i], "Y"));
  m->start();
  // This is checked after start, because the mouse areas reach the host once the gauge installs
  // itself.
  if (!m->mouseAreasRegistered())
    throw std::runtime_error(o.positional[0] + " has no mouse areas to " + (drag ? "drag" : "click"));
  // Event and note counts are taken before the gesture, so only what the gesture produced is
  // printed.
  const size_t before = m->simulator().events().size();
  const size_t notesBefore = m->notes().size();
  // When the gesture hits no area, MissedAreas is printed for the press point (X, Y0).
  if (!m->gesture(x, ys)) out << host::MissedAreas(*m, x, ys[0]);
  PrintEvents(*m, before, o, out);
  for (size_t i = notesBefore; i < m->notes().size(); ++i) out << "note: " << m->notes()[i] << "\n";
  Refresh(*m, o, out);
  return 0;
}

int Scenario(const Options& o, std::ostream& out) {
  if (o.positional.size() != 1) throw UsageError(std::string("usage: gaugebench ") + UsageOf("run"));
  // Hands on the scenario path and the run options; the exit code is the scenario's own.
  return RunScenario(o.positional[0], {o.gauges, o.renderEach, o.rules, o.updateImages, o.memoryBudget, o.moduleMemory}, out);
}

}  // namespace

// install and uninstall are routed before Parse because they take options this parser does not
// know. The command is checked against the forms before its arguments, so an unknown command is
// reported before any bad option.
int Run(const std::string& command, const std::vector<std::string>& args, std::ostream& out) {
  if (command == "install") return RunInstall(args, out);  // options of their own
  if (command == "uninstall") return RunInstall(args, out, true);
  if (FormOf(command) == nullptr) throw UsageError("unknown command \"" + command + "\"");
  const Options o = Parse(args);
  CheckForm(command, o);
  if (command == "info") return Info(o, out);
  if (command == "check") return Check(o, out);
  if (command == "render") return RenderCommand(o, out);
  if (command == "click") return Gesture(o, false, out);
  if (command == "drag") return Gesture(o, true, out);
  if (command == "run") return Scenario(o, out);
  if (command == "panel") {
    // panel needs both --gauges and -o even though its Form lists them as options; the folder is
    // checked before any module loads.
    if (o.gauges.empty() || o.output.empty()) throw UsageError(std::string("usage: gaugebench ") + FormOf(command)->usage);
    NeedFolder(o.gauges, "--gauges");
    return panel::RunCommand({o.positional[0], o.gauges, o.output, o.rules, o.sets, o.verbose, o.memoryBudget, o.moduleMemory}, out);
  }
  if (command == "serve") {
#ifdef GAUGEBENCH_WITHOUT_SERVE
    throw std::runtime_error("serve is not in this build yet: the live panel in a browser runs on Linux for now; render, panel, "
                             "run, install and uninstall work here");
#else
    // An absent --port means 8080; 0 is accepted and, as the usage says, picks a free port.
    const auto port = o.port.empty() ? std::optional<int64_t>(8080) : ParseInteger(o.port);
    if (o.gauges.empty()) throw UsageError(std::string("usage: gaugebench ") + FormOf(command)->usage);
    if (!port || *port < 0 || *port > 65535) throw UsageError("--port \"" + o.port + "\" is not a port number (0 to 65535)");
    NeedFolder(o.gauges, "--gauges");
    serve::Options options{o.positional[0], o.gauges, static_cast<int>(*port), {}, {}};
    options.load.memoryBudget = o.memoryBudget;
    options.load.hostMemoryLimit = o.moduleMemory;
    // With --select-new, the window and number of each gauge that the last install recorded for
    // this panel are preselected.
    if (o.selectNew)
      for (const install::AddedGauge& g : install::LastInstalled(o.positional[0])) options.selectNew.emplace_back(g.window, g.number);
    return serve::Serve(options, out);
#endif
  }
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace cli
