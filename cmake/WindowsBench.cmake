# The Windows build (preset `windows`, toolchain cmake/mingw-x86_64.cmake): gaugebench.exe for
# 64-bit Windows, one file with everything in it, and its tests, run under Wine.
#
# It is the bench alone. The gauge modules, the sample panel and its bitmaps are the same files on
# every system and come from the Linux build beside it (GAUGES_NATIVE_BUILD_DIR, `build/` of this
# tree: `cmake --build --preset default` first); the libraries Debian has for Linux only are built
# here from ../shared/vendor/ (cmake/Emulator.cmake, cmake/Vendored.cmake).
set(GAUGES_NATIVE_BUILD_DIR "${CMAKE_SOURCE_DIR}/build" CACHE PATH
    "The Linux build whose gauge modules and sample panel the Windows build's tests use")
set(GAUGE_OUTPUT_DIR "${GAUGES_NATIVE_BUILD_DIR}/gau" CACHE PATH "Folder of the built gauge modules")

find_package(Threads REQUIRED)
include(cmake/Emulator.cmake)
set(GAUGES_EMULATOR_DESCRIPTION "Unicorn ${GAUGES_EMULATOR_VERSION} (${GAUGES_EMULATOR_ORIGIN})")
include(cmake/Vendored.cmake)

# Programs of this build run under Wine when CMake or CTest runs them (cmake/wine-run.sh.in).
find_program(GAUGES_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(GAUGES_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(GAUGES_WINE AND GAUGES_WINESERVER)
  set(GAUGES_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file(cmake/wine-run.sh.in "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
  message(STATUS "Windows programs run under ${GAUGES_WINE}")
else()
  message(WARNING "no wine64 (Debian's wine64 package): the Windows build builds, but its tests cannot run")
endif()

add_compile_options(-Wall -Wextra)
# Unicode file names through the wide system calls; the C library's thread-safe POSIX time calls
# (localtime_r, gmtime_r), which mingw-w64 has under _POSIX_C_SOURCE.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _POSIX_C_SOURCE=200809L)

add_subdirectory(bench)
set_target_properties(gaugebench PROPERTIES OUTPUT_NAME gaugebench)

enable_testing()
add_subdirectory(tests/windows)
