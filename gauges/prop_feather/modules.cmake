gauge_module(prop_feather_a FOLDER prop_feather
  SOURCES prop_feather.cpp prop_feather_a.cpp RC prop_feather.rc
  ASSETS click.wav
  SOUND)
gauge_module(prop_feather_b FOLDER prop_feather
  SOURCES prop_feather.cpp prop_feather_b.cpp RC prop_feather.rc
  ASSETS click.wav
  SOUND)
