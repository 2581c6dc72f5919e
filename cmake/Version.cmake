# The release: its version and date, in this one place. The native build names the package and
# `gaugebench --version` from it, the cross build writes it into every module's version resource,
# and the package's entries carry the date.
set(GAUGES_VERSION 1.0.0)
set(GAUGES_RELEASE_DATE 2026-12-12)
