// What the module frame (runtime/frame.cpp) needs to know about @NAME@: its root Element, the
// host's header word 11, its mouse areas, and how the module's entry routine behaves.
#pragma once

#include "elements.h"

extern StaticImage dial;
extern MouseArea gaugeMouseAreas[];

struct GaugeFrame {
  static constexpr StaticImage* rootImage = &dial;    // or `Icon* rootIcon` for an Icon root
  static constexpr u32 headerWord11 = 56;             // design width in millimetres on the panel
  static constexpr MouseArea* mouseAreas = gaugeMouseAreas;  // leave out for a gauge without
  static constexpr bool twoModuleRoutines = false;    // distinct ModuleInit and ModuleDeinit
  static constexpr bool keepsModuleInstance = true;   // needed to find the click sound
};
