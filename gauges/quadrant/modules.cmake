gauge_module(quadrant FOLDER quadrant
  SOURCES quadrant.cpp)
