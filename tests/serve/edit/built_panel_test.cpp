// A panel.cfg the build copies from the source tree is told apart, and named with its source;
// one the build does not make is not.
#include <gtest/gtest.h>

#include <filesystem>

#include "serve/edit/built_panel.h"
#include "sim_fixture.h"

namespace {

using namespace sim_fixture;

TEST(BuiltPanel, ACopyInABuildFolderNamesItsSourceAndNothingElseDoes) {
  TempDir dir("built_panel");
  // The build folder sits inside the source tree, so the source copy below lies outside `build`
  // even though `build` lies inside `source`.
  const fs::path source = dir.path() / "src", build = source / "build";
  Write(source / "panels" / "twin" / "panel.cfg", "[Window00]\n");
  Write(build / "panels" / "twin" / "panel.cfg", "[Window00]\n");
  Write(build / "panels" / "mine" / "panel.cfg", "[Window00]\n");
  // The cache's CMAKE_HOME_DIRECTORY line names `source`; the twin copy is expected to map to the
  // same relative path under it.
  Write(build / "CMakeCache.txt", "# This is the CMakeCache file.\nCMAKE_HOME_DIRECTORY:INTERNAL=" + source.string() + "\nX:BOOL=ON\n");
  Write(dir.path() / "Sim" / "panel.cfg", "[Window00]\n");

  EXPECT_EQ(serve::BuiltFrom((build / "panels" / "twin" / "panel.cfg").string()), (source / "panels" / "twin" / "panel.cfg").string());
  // A build-only panel (mine) has no file at source/panels/mine, so it gets no source.
  EXPECT_EQ(serve::BuiltFrom((build / "panels" / "mine" / "panel.cfg").string()), std::nullopt) << "no source at that place";
  EXPECT_EQ(serve::BuiltFrom((source / "panels" / "twin" / "panel.cfg").string()), std::nullopt) << "the source itself";
  EXPECT_EQ(serve::BuiltFrom((dir.path() / "Sim" / "panel.cfg").string()), std::nullopt) << "outside any build";
  // With the home-directory line gone, the twin copy that mapped above now gets nullopt.
  Write(build / "CMakeCache.txt", "no home here\n");
  EXPECT_EQ(serve::BuiltFrom((build / "panels" / "twin" / "panel.cfg").string()), std::nullopt) << "a cache that names no source";
}

}  // namespace
