gauge_module(ap_switch FOLDER ap_switch
  SOURCES ap_switch.cpp)
