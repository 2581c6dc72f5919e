gauge_module(manifold_gauge FOLDER engine_needles
  SOURCES engine_needle_value.cpp manifold_gauge.cpp)
gauge_module(rpm_gauge FOLDER engine_needles
  SOURCES engine_needle_value.cpp rpm_gauge.cpp)
