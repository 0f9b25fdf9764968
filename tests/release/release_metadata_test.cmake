# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# cmake -DSOURCE_DIR=<dir> -DVERSION=<project version> -P release_metadata.cmake
#   [-DCELL_DECODE=<exe> -DMODEM_SIM=<exe> -DDAEMON=<exe> -DSTRIP=<strip>
#    -DEMULATOR=<words joined by '|'>] [-DRELEASE_DIR=<dir> [-DRELEASE_URL=<url>]
#    [-DRELEASE_HOMEPAGE=<url>] [-DRELEASE_MAINTAINER=<name and address>]]
# The version is set once, in project(VERSION); CHANGELOG.md's newest
# release and every recipe that repeats it must agree, and so must the
# licence checksums the recipes hold with LICENSE. With the binaries: the
# tools' --version, and the daemon's "cell_poller VERSION" still found after
# strip (and after --gc-sections, which the build applies). With RELEASE_DIR,
# what scripts/release.sh wrote there from this source: exactly the tarball,
# its .sha256 file and the recipes, each recipe the one in packaging/ with
# the tarball's sha256 (and RELEASE_URL, RELEASE_HOMEPAGE, RELEASE_MAINTAINER)
# in place of the placeholders; with all three, no ".invalid" is left in any
# of them.
# Every mismatch is listed, then the test fails.
cmake_minimum_required(VERSION 3.25)
set(problems "")
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    string(APPEND problems "\n  ${what}: \"${got}\", expected \"${want}\"")
  endif()
endmacro()
# The first capture of `regex` in `file` (under SOURCE_DIR, or the directory
# given after `out`), or "(none)".
function(field file regex out)
  set(base ${SOURCE_DIR})
  if(ARGC GREATER 3)
    set(base ${ARGV3})
  endif()
  file(STRINGS ${base}/${file} lines REGEX "${regex}")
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
field(packaging/buildroot/cell-poller/cell-poller.hash "^sha256  [0-9a-f]+  cell-poller-([^ ]*)\\.tar\\.gz$" v)
expect("Buildroot hash file's tarball" "${v}" "${VERSION}")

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

if(RELEASE_DIR)
  set(tarball cell-poller-${VERSION}.tar.gz)
  # The released recipe file and its source in packaging/.
  set(recipes "openwrt/cell-poller/Makefile|openwrt/Makefile"
      "yocto/cell-poller/cell-poller_${VERSION}.bb|yocto/cell-poller_${VERSION}.bb")
  foreach(f Config.in cell-poller.mk cell-poller.hash S95cell_poller)
    list(APPEND recipes "buildroot/cell-poller/${f}|buildroot/cell-poller/${f}")
  endforeach()
  set(want ${tarball} ${tarball}.sha256)
  foreach(pair IN LISTS recipes)
    string(REGEX REPLACE "[|].*" "" released "${pair}")
    list(APPEND want ${released})
  endforeach()
  file(GLOB_RECURSE got RELATIVE ${RELEASE_DIR} ${RELEASE_DIR}/*)
  list(SORT got)
  list(SORT want)
  expect("files of ${RELEASE_DIR}" "${got}" "${want}")

  file(SHA256 ${RELEASE_DIR}/${tarball} sha)
  file(READ ${RELEASE_DIR}/${tarball}.sha256 v)
  expect("${tarball}.sha256" "${v}" "${sha}  ${tarball}\n")
  set(placeholder_sha 0000000000000000000000000000000000000000000000000000000000000000)
  set(placeholder_url https://example.invalid/cell-poller/releases)
  set(RELEASE_URL_GIVEN ${RELEASE_URL})
  if(NOT RELEASE_URL)
    set(RELEASE_URL ${placeholder_url})
  endif()
  string(REGEX REPLACE "/$" "" RELEASE_URL "${RELEASE_URL}")  # as release.sh writes it
  foreach(pair IN LISTS recipes)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 released)
    list(GET pair 1 source)
    if(NOT EXISTS ${RELEASE_DIR}/${released})
      continue()  # listed above
    endif()
    file(READ ${RELEASE_DIR}/${released} text)
    file(READ ${pkg}/${source} source_text)
    string(REPLACE "${placeholder_url}" "${RELEASE_URL}" source_text "${source_text}")
    if(RELEASE_HOMEPAGE)  # the URL's placeholder begins with it: only where no "/" follows
      string(REGEX REPLACE "https://example[.]invalid/cell-poller([^/])" "${RELEASE_HOMEPAGE}\\1"
             source_text "${source_text}")
    endif()
    if(RELEASE_MAINTAINER)
      string(REPLACE "cell_poller maintainers <maintainers@cell-poller.invalid>"
             "${RELEASE_MAINTAINER}" source_text "${source_text}")
    endif()
    string(REPLACE "${placeholder_sha}" "${sha}" source_text "${source_text}")
    if(NOT text STREQUAL source_text)
      string(APPEND problems "\n  ${released} is not packaging/${source} with the release's values and sha256")
    endif()
    if(RELEASE_URL_GIVEN AND RELEASE_HOMEPAGE AND RELEASE_MAINTAINER)
      file(STRINGS ${RELEASE_DIR}/${released} left REGEX "[.]invalid")
      foreach(line IN LISTS left)
        string(APPEND problems "\n  ${released} keeps a placeholder: ${line}")
      endforeach()
    endif()
  endforeach()
  # The checksums each build system checks the download with.
  field(openwrt/cell-poller/Makefile "^PKG_HASH:=(.*)$" v ${RELEASE_DIR})
  expect("released OpenWrt PKG_HASH" "${v}" "${sha}")
  field(buildroot/cell-poller/cell-poller.hash "^sha256  ([0-9a-f]+)  ${tarball}$" v ${RELEASE_DIR})
  expect("released Buildroot hash of ${tarball}" "${v}" "${sha}")
  field(buildroot/cell-poller/cell-poller.hash "^sha256  ([0-9a-f]+)  LICENSE$" v ${RELEASE_DIR})
  expect("released Buildroot hash of LICENSE" "${v}" "${license_sha256}")
  field(yocto/cell-poller/cell-poller_${VERSION}.bb "^SRC_URI\\[sha256sum\\] = \"(.*)\"$" v ${RELEASE_DIR})
  expect("released Yocto SRC_URI[sha256sum]" "${v}" "${sha}")
endif()

if(problems)
  message(FATAL_ERROR "release metadata disagrees with project(VERSION ${VERSION}):${problems}")
endif()
message(STATUS "recipes, licence checksums and version strings agree with ${VERSION}")
