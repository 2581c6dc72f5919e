// One edit on the page: an Add of one gauge and its undo, on the sample panel (11 gauges) and on
// a panel of 60. Run: build/tests/serve/edit_benchmarks
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "edit.h"
#include "session.h"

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

}  // namespace

BENCHMARK_MAIN();
