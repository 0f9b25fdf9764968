# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# cmake -DSOURCE_DIR=<dir> -DVERSION=<project version> -P release_metadata.cmake
#   [-DCELL_DECODE=<exe> -DMODEM_SIM=<exe> -DDAEMON=<exe> -DSTRIP=<strip>
#    -DEMULATOR=<words joined by '|'>]
# The version is set once, in project(VERSION); CHANGELOG.md's newest
# release and every recipe that repeats it must agree, and so must the
# licence checksums the recipes hold with LICENSE. With the binaries: the tools' --version, and the daemon's
# "cell_poller VERSION" still found after strip (and after --gc-sections,
# which the build applies). Every mismatch is listed, then the test fails.
cmake_minimum_required(VERSION 3.25)
set(problems "")
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    string(APPEND problems "\n  ${what}: \"${got}\", expected \"${want}\"")
  endif()
endmacro()
# The first capture of `regex` in `file`, or "(none)".
function(field file regex out)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "${regex}")
  string(REPLACE "\\;" ";" lines "${lines}")  # file(STRINGS) escapes ';'
  set(value "(none)")
  if(lines MATCHES "${regex}")
    set(value "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(pkg ${SOURCE_DIR}/packaging)
file(MD5 ${SOURCE_DIR}/LICENSE license_md5)
file(SHA256 ${SOURCE_DIR}/LICENSE license_sha256)

field(CHANGELOG.md "^## \\[([0-9][^]]*)\\] - " v)
expect("CHANGELOG.md's newest release" "${v}" "${VERSION}")
file(GLOB bb RELATIVE ${pkg}/yocto ${pkg}/yocto/*.bb)
expect("Yocto recipe file" "${bb}" "cell-poller_${VERSION}.bb")
field(packaging/openwrt/Makefile "^PKG_VERSION:=(.*)$" v)
expect("OpenWrt PKG_VERSION" "${v}" "${VERSION}")
field(packaging/buildroot/cell-poller/cell-poller.mk "^CELL_POLLER_VERSION = (.*)$" v)
expect("Buildroot CELL_POLLER_VERSION" "${v}" "${VERSION}")
field(packaging/buildroot/cell-poller/cell-poller.hash "cell_poller-([^ ]*)\\.tar\\.gz$" v)
expect("Buildroot hash comment's tarball" "${v}" "${VERSION}")

field(packaging/buildroot/cell-poller/cell-poller.hash "^sha256  ([0-9a-f]+)  LICENSE$" v)
expect("Buildroot LICENSE sha256" "${v}" "${license_sha256}")
if(bb)
  list(GET bb 0 recipe)
  field(packaging/yocto/${recipe} "LIC_FILES_CHKSUM = \"file://LICENSE;md5=([0-9a-f]+)\"" v)
  expect("Yocto LICENSE md5" "${v}" "${license_md5}")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
foreach(tool IN ITEMS CELL_DECODE MODEM_SIM)
  if(${tool})
    execute_process(COMMAND ${emulator} ${${tool}} --version RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect("${${tool}} --version (status|output)" "${rc}|${out}${err}" "0|cell_poller ${VERSION}\n")
  endif()
endforeach()
if(DAEMON)
  get_filename_component(copy ${DAEMON} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${copy}.stripped)
  file(COPY_FILE ${DAEMON} ${copy})
  if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-all -R .comment ${copy} RESULT_VARIABLE rc)
    expect("strip ${copy}" "${rc}" "0")
  endif()
  file(STRINGS ${copy} tag REGEX "^cell_poller ")
  expect("\"cell_poller ...\" in the stripped daemon" "${tag}" "cell_poller ${VERSION}")
endif()

if(problems)
  message(FATAL_ERROR "release metadata disagrees with project(VERSION ${VERSION}):${problems}")
endif()
message(STATUS "recipes, licence checksums and version strings agree with ${VERSION}")
