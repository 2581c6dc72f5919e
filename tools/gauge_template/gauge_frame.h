// What the module frame (runtime/frame.cpp) needs to know about @NAME@: its root Element, the
// host's header word 11, its mouse areas, and how the module's entry routine behaves.
#pragma once

#include "elements.h"

extern StaticImage dial;
extern MouseArea gaugeMouseAreas[];

struct GaugeFrame {
  static constexpr StaticImage* rootImage = &dial;    // or `Icon* rootIcon` for an Icon root
  // The design width in millimetres on the panel: a panel.cfg line without a width draws the
  // gauge this wide. Our gauges come in three widths, 25 (a lone switch), 40 (small instruments,
  // lamps and switches) and 100 (large dials, the quadrant), so that gauges placed without a
  // width line up in a few matching sizes; `check` holds every released gauge to them.
  static constexpr u32 headerWord11 = 40;
  static constexpr MouseArea* mouseAreas = gaugeMouseAreas;  // leave out for a gauge without
  static constexpr bool twoModuleRoutines = false;    // distinct ModuleInit and ModuleDeinit
  static constexpr bool keepsModuleInstance = true;   // needed to find the click sound
};
