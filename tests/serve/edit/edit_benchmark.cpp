// One edit on the page: an Add of one gauge and its undo, on the sample panel (11 gauges) and on
// a panel of 60; and an edit on disk until the panel shows it. Run: build/tests/serve/edit_benchmarks
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "serve/edit/edit.h"
#include "serve/session/session.h"

namespace {

namespace fs = std::filesystem;

void AddAndUndo(benchmark::State& state) {
  const int extra = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("edit_benchmark_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& f : fs::directory_iterator(fs::path(SAMPLE_PANEL).parent_path())) fs::copy(f.path(), dir / f.path().filename());
  {
    std::ofstream cfg(dir / "panel.cfg", std::ios::app);
    for (int i = 0; i < extra; ++i) cfg << "gauge" << 11 + i << "=ZAF-M8V-RPM2-v1s, " << i % 16 * 60 << ", " << i / 16 * 100 << ", 60\n";
  }
  {
    serve::Session session((dir / "panel.cfg").string(), GAUGE_DIR);
    serve::Editor editor(session, (dir / "panel.cfg").string(), GAUGE_DIR);
    for (auto _ : state) {
      editor.add(0, "manifold_gauge.gau", 100, 100);
      editor.undo();
    }
    state.counters["gauges"] = 11 + extra;
  }
  fs::remove_all(dir);
}
BENCHMARK(AddAndUndo)->Arg(0)->Arg(49)->Unit(benchmark::kMillisecond)->UseRealTime();

// From an edit of panel.cfg on disk (a new file renamed over it, as editors save) to the panel
// showing it: one gauge moved back and forth.
void DiskEditShows(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("edit_benchmark_disk_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& f : fs::directory_iterator(fs::path(SAMPLE_PANEL).parent_path())) fs::copy(f.path(), dir / f.path().filename());
  const std::string cfg = (dir / "panel.cfg").string();
  std::string text;
  {
    std::ifstream in(cfg, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string line = "gauge04=ZAF-M8V-Manifold-Pressure2-v1s, 291, 28";
  const size_t at = text.find(line);
  {
    serve::Session session(cfg, GAUGE_DIR);
    serve::Editor editor(session, cfg, GAUGE_DIR);
    int x = 291;
    for (auto _ : state) {
      x = x == 291 ? 292 : 291;
      std::string next = text;
      next.replace(at, line.size(), "gauge04=ZAF-M8V-Manifold-Pressure2-v1s, " + std::to_string(x) + ", 28");
      {
        std::ofstream out(cfg + ".new", std::ios::binary);
        out << next;
      }
      fs::rename(cfg + ".new", cfg);
      while (session.withPanel([](panel::Panel& p) { return p.windows()[0].gauges[4].x; }) != x)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(DiskEditShows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
