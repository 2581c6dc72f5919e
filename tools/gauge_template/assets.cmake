# Bitmaps of @NAME@, rasterized from the SVGs in art/ at exactly these sizes. pal8: 8-bit palette
# (pure black stays the see-through key); rgb24 for art with many colours.
set(_@NAME@_art ${GAUGE_ASSET_DIR}/@NAME@)
gauge_bitmap(${_@NAME@_art}/dial.bmp SVG art/dial.svg SIZE 120x120 FORMAT pal8)
gauge_bitmap(${_@NAME@_art}/needle.bmp SVG art/needle.svg SIZE 60x11 FORMAT pal8)
gauge_bitmap(${_@NAME@_art}/button_dark.bmp SVG art/button_dark.svg SIZE 29x17 FORMAT pal8)
gauge_bitmap(${_@NAME@_art}/button_lit.bmp SVG art/button_lit.svg SIZE 29x17 FORMAT pal8)
unset(_@NAME@_art)
