# The libraries the Windows build of the bench links that Debian ships for Linux only, built from
# their upstream source archives in ../shared/vendor/ (each checked against its SHA-256 first) with
# this build's own compiler, as the same imported targets the Linux build gets from pkg-config:
#   PkgConfig::CAPSTONE  Capstone 5.0.3, x86 only (the disassembly that proves no MMX/SSE)
#   PkgConfig::DEFLATE   libdeflate 1.14 (PNG out), the version Debian 12 has
#   PkgConfig::PNG       reading PNG pictures back: stb_image from Debian's libstb-dev (a header)
# Their licences go into the release package beside gaugebench.exe (cmake/Package.cmake).
include_guard(GLOBAL)

set(GAUGES_VENDOR_DIR "${GAUGES_EMULATOR_ARCHIVE_DIR}" CACHE PATH "Folder of the third-party source archives")

# Extracts ARCHIVE (checked against SHA256) once into the build folder; sets <var> to its tree.
function(vendored_source var archive sha256)
  set(path "${GAUGES_VENDOR_DIR}/${archive}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: the ${CMAKE_SYSTEM_NAME} build makes a library from it (see ../shared/vendor/README.md)")
  endif()
  file(SHA256 "${path}" got)
  if(NOT got STREQUAL sha256)
    message(FATAL_ERROR "${path}: SHA-256 ${got}, not ${sha256}; not building from it")
  endif()
  string(REGEX REPLACE "\\.tar\\.gz$" "" name "${archive}")
  set(into "${CMAKE_BINARY_DIR}/_deps/src")
  if(NOT EXISTS "${into}/${name}/.extracted-${sha256}")
    file(REMOVE_RECURSE "${into}/${name}")
    file(ARCHIVE_EXTRACT INPUT "${path}" DESTINATION "${into}")
    file(TOUCH "${into}/${name}/.extracted-${sha256}")
  endif()
  set(${var} "${into}/${name}" PARENT_SCOPE)
endfunction()

# Capstone: its own CMake project, x86 alone, static.
vendored_source(capstone_dir capstone-5.0.3.tar.gz 790bec186b01f7a8edfa36139f9ec4d53858bcb1fa16f193cd30a208f3e2b354)
set(CAPSTONE_ARCHITECTURE_DEFAULT OFF CACHE BOOL "" FORCE)
set(CAPSTONE_X86_SUPPORT ON CACHE BOOL "" FORCE)
set(CAPSTONE_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(CAPSTONE_BUILD_CSTOOL OFF CACHE BOOL "" FORCE)
set(CAPSTONE_INSTALL OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
add_subdirectory("${capstone_dir}" "${CMAKE_BINARY_DIR}/_deps/capstone" EXCLUDE_FROM_ALL SYSTEM)
add_library(PkgConfig::CAPSTONE INTERFACE IMPORTED GLOBAL)
# The bench includes <capstone/capstone.h>, as from Debian's package.
target_include_directories(PkgConfig::CAPSTONE SYSTEM INTERFACE "${capstone_dir}/include")
target_link_libraries(PkgConfig::CAPSTONE INTERFACE capstone)

# libdeflate 1.14 has a Makefile only: its library sources, compiled here.
vendored_source(deflate_dir libdeflate-1.14.tar.gz ca6749b99cf28767513ffcae69fe08f8bcd500de51974e8963d3ebdce46029b9)
file(GLOB deflate_sources "${deflate_dir}/lib/*.c" "${deflate_dir}/lib/x86/*.c")
add_library(vendored_deflate STATIC EXCLUDE_FROM_ALL ${deflate_sources})
target_include_directories(vendored_deflate SYSTEM PUBLIC "${deflate_dir}")
target_compile_options(vendored_deflate PRIVATE -O2 -w)
add_library(PkgConfig::DEFLATE ALIAS vendored_deflate)

# PNG in: stb_image, compiled once in the bench (bench/render/png_decode_stb.cpp).
find_file(GAUGES_STB_IMAGE stb_image.h PATHS /usr/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
cmake_path(GET GAUGES_STB_IMAGE PARENT_PATH _stb_dir)
add_library(PkgConfig::PNG INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::PNG SYSTEM INTERFACE "${_stb_dir}")
