# The emulator the bench's guest machine runs on: Unicorn, as the target `emulator::unicorn`.
#
# Built from the upstream source archive when it is at hand (GAUGES_EMULATOR_ARCHIVE_DIR, by default
# ../shared/vendor/ beside the repository) and its SHA-256 is the one below: the x86 target alone,
# Release (-O3), a static library, with our small change to its store path
# (unicorn_store_page_set.patch, which says why). It is built at configure time, once, into an
# install folder under build/_deps/ that every build folder of this tree shares (the sanitizer build
# links the same library: it needs no instrumentation of its own); a stamp of the archive's
# checksum, the patch, the compiler and the options decides when it is built again. Without the
# archive (or, with a warning, when its checksum differs), the machine's libunicorn-dev.
#
# A cross build (the `windows` preset) builds the same archive with the same patch through its own
# toolchain file into its own build folder's _deps/; it has no system library to fall back on.
#
# Sets GAUGES_EMULATOR_VERSION, GAUGES_EMULATOR_ORIGIN ("built from source, patched" or "Debian
# package") and GAUGES_EMULATOR_DESCRIPTION ("Unicorn 2.0.1 (built from source, patched)"), which
# `gaugebench --version` prints (the version there read from the library it runs on).

cmake_path(SET _emulator_vendor NORMALIZE "${CMAKE_SOURCE_DIR}/../shared/vendor")
set(GAUGES_EMULATOR_ARCHIVE_DIR "${_emulator_vendor}" CACHE PATH
    "Folder holding the emulator's source archive; a folder without it builds against the system's libunicorn-dev")
if(CMAKE_CROSSCOMPILING)
  set(_emulator_prefix "${CMAKE_BINARY_DIR}/_deps/unicorn")
else()
  set(_emulator_prefix "${CMAKE_SOURCE_DIR}/build/_deps/unicorn")
endif()
set(GAUGES_EMULATOR_PREFIX "${_emulator_prefix}" CACHE PATH
    "Where the emulator built from source is installed (shared by the build folders of this tree)")

# One version for the Linux bench and the Windows cross build.
set(_emulator_version 2.0.1)
set(_emulator_sha256 e757a880e9ba592d82461885f113cb3b8fcd7bb9b6f5916e8fcaa2af710d3421)
set(_emulator_archive "${GAUGES_EMULATOR_ARCHIVE_DIR}/unicorn-${_emulator_version}.tar.gz")
set(_emulator_patch "${CMAKE_CURRENT_LIST_DIR}/unicorn_store_page_set.patch")

function(_emulator_from_package)
  pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET GLOBAL unicorn)
  add_library(emulator::unicorn ALIAS PkgConfig::UNICORN)
  set(GAUGES_EMULATOR_VERSION ${UNICORN_VERSION} PARENT_SCOPE)
  set(GAUGES_EMULATOR_ORIGIN "Debian package" PARENT_SCOPE)
endfunction()

function(_emulator_from_source)
  # Everything that changes the library goes into the stamp; a matching stamp means it is built.
  file(SHA256 "${_emulator_patch}" patch_sha256)
  if(CMAKE_CROSSCOMPILING)
    set(compiler -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  else()
    set(compiler -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER})
  endif()
  set(options -DCMAKE_BUILD_TYPE=Release -DUNICORN_ARCH=x86 -DBUILD_SHARED_LIBS=OFF
              -DUNICORN_BUILD_TESTS=OFF -DUNICORN_INSTALL=ON
              ${compiler} -DCMAKE_INSTALL_LIBDIR=lib
              -DCMAKE_INSTALL_PREFIX=${GAUGES_EMULATOR_PREFIX}-build/install)
  string(JOIN " " options_text ${options})
  string(CONCAT stamp_text "unicorn ${_emulator_version} ${_emulator_sha256}\npatch ${patch_sha256}\n"
                "compiler ${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}\noptions ${options_text}\n")
  set(stamp "${GAUGES_EMULATOR_PREFIX}/built-with.txt")
  set(library "${GAUGES_EMULATOR_PREFIX}/lib/libunicorn.a")

  # Two build folders configured at once build it once.
  get_filename_component(deps "${GAUGES_EMULATOR_PREFIX}" DIRECTORY)
  file(MAKE_DIRECTORY "${deps}")
  file(LOCK "${GAUGES_EMULATOR_PREFIX}.lock" GUARD FUNCTION TIMEOUT 1800)

  set(built "")
  if(EXISTS "${stamp}" AND EXISTS "${library}")
    file(READ "${stamp}" built)
  endif()
  if(NOT built STREQUAL stamp_text)
    set(work "${GAUGES_EMULATOR_PREFIX}-build")
    set(log "${GAUGES_EMULATOR_PREFIX}-build.log")
    file(REMOVE_RECURSE "${work}" "${log}")
    file(MAKE_DIRECTORY "${work}")
    message(STATUS "Emulator: building Unicorn ${_emulator_version} from ${_emulator_archive} (log: ${log})")
    string(TIMESTAMP started "%s" UTC)
    file(ARCHIVE_EXTRACT INPUT "${_emulator_archive}" DESTINATION "${work}")
    file(GLOB source LIST_DIRECTORIES true "${work}/unicorn-*")
    find_program(PATCH_PROGRAM patch REQUIRED)
    if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
      set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    else()
      set(jobs 2)
    endif()
    foreach(step
        "${PATCH_PROGRAM};-p1;--forward;--input=${_emulator_patch}"
        "${CMAKE_COMMAND};-S;${source};-B;${work}/build;-G;${CMAKE_GENERATOR};${options}"
        "${CMAKE_COMMAND};--build;${work}/build;--parallel;${jobs}"
        "${CMAKE_COMMAND};--install;${work}/build")
      execute_process(COMMAND ${step} WORKING_DIRECTORY "${source}" RESULT_VARIABLE status
                      OUTPUT_VARIABLE out ERROR_VARIABLE out)
      file(APPEND "${log}" "$ ${step}\n${out}\n")
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "Emulator: building Unicorn ${_emulator_version} failed at `${step}` (${status}); see ${log}")
      endif()
    endforeach()
    string(TIMESTAMP finished "%s" UTC)
    math(EXPR seconds "${finished} - ${started}")
    message(STATUS "Emulator: built in ${seconds} s of wall time")
    # Swapped in whole: a build folder linking meanwhile keeps the old library until here.
    file(WRITE "${work}/install/built-with.txt" "${stamp_text}")
    file(REMOVE_RECURSE "${GAUGES_EMULATOR_PREFIX}")
    file(RENAME "${work}/install" "${GAUGES_EMULATOR_PREFIX}")
    file(REMOVE_RECURSE "${work}")
  endif()

  find_package(Threads REQUIRED)
  add_library(emulator::unicorn STATIC IMPORTED GLOBAL)
  set_target_properties(emulator::unicorn PROPERTIES
    IMPORTED_LOCATION "${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${GAUGES_EMULATOR_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;m")
  set(GAUGES_EMULATOR_VERSION ${_emulator_version} PARENT_SCOPE)
  set(GAUGES_EMULATOR_ORIGIN "built from source, patched" PARENT_SCOPE)
endfunction()

if(CMAKE_CROSSCOMPILING)
  # No system library to fall back on: the archive, with its checksum, or no build.
  if(NOT EXISTS "${_emulator_archive}")
    message(FATAL_ERROR "${_emulator_archive} is missing: the ${CMAKE_SYSTEM_NAME} build makes its emulator from it "
                        "(see ../shared/vendor/README.md)")
  endif()
  file(SHA256 "${_emulator_archive}" _emulator_archive_sha256)
  if(NOT _emulator_archive_sha256 STREQUAL _emulator_sha256)
    message(FATAL_ERROR "${_emulator_archive}: SHA-256 ${_emulator_archive_sha256}, not ${_emulator_sha256}")
  endif()
  _emulator_from_source()
elseif(EXISTS "${_emulator_archive}")
  file(SHA256 "${_emulator_archive}" _emulator_archive_sha256)
  if(_emulator_archive_sha256 STREQUAL _emulator_sha256)
    _emulator_from_source()
  else()
    message(WARNING "${_emulator_archive}: SHA-256 ${_emulator_archive_sha256}, not ${_emulator_sha256}: "
                    "not building the emulator from it; using the system's libunicorn-dev")
    _emulator_from_package()
  endif()
else()
  _emulator_from_package()
endif()
set(GAUGES_EMULATOR_DESCRIPTION "Unicorn ${GAUGES_EMULATOR_VERSION} (${GAUGES_EMULATOR_ORIGIN})")
message(STATUS "Emulator: ${GAUGES_EMULATOR_DESCRIPTION}")
