# The module built from this folder: build/gau/@NAME@.gau. SOURCES and RC are in this folder,
# ASSETS are the generated bitmaps and sounds the .rc names (assets.cmake, sounds.cmake); SOUND
# links the click sound player.
gauge_module(@NAME@ FOLDER @NAME@
  SOURCES @NAME@.cpp RC @NAME@.rc
  ASSETS dial.bmp needle.bmp button_dark.bmp button_lit.bmp click.wav
  SOUND)
