gauge_module(cowl_flaps FOLDER cowl_flaps
  SOURCES cowl_flaps.cpp RC cowl_flaps.rc
  ASSETS click.wav
  SOUND)
