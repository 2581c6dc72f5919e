# WAVE 2001, the TO button's click: PCM, 1 channel, 11,025 Hz, 16 bits, 767 frames (about 70 ms).
gauge_wave(${GAUGE_ASSET_DIR}/@NAME@/click.wav
  CHANNELS 1 RATE 11025 BITS 16 FRAMES 767 FMT_BYTES 16 FACT TONE 900)
