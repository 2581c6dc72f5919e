# The module built from this folder: build/gau/@NAME@.gau. SOURCES and RC are in this folder; the
# bitmaps come from bitmaps.txt, RC names the other resources and ASSETS the generated files it
# uses (sounds.cmake); SOUND links the click sound player.
gauge_module(@NAME@ FOLDER @NAME@
  SOURCES @NAME@.cpp RC @NAME@.rc
  ASSETS click.wav
  SOUND)
