# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The Debian package's copyright file and changelog, made at configure time
# from LICENSE and CHANGELOG.md (cmake/cpack.cmake).
include_guard(GLOBAL)

# cell_poller_deb_copyright(<LICENSE> <out>): the machine-readable form, with
# the licence text of LICENSE after its copyright line.
function(cell_poller_deb_copyright license out)
  file(READ ${license} text)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${license}: no \"Copyright (c) ...\" line")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" body)
  # Continuation lines start with a space; an empty line is " .".
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  file(WRITE ${out}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: MIT\n"
    " ${body}\n")
endfunction()

# cell_poller_deb_changelog(<CHANGELOG.md> <out> PACKAGE p VERSION v RELEASE r
#                           MAINTAINER m)
# One Debian entry per released section ("## [X.Y.Z] - YYYY-MM-DD"), newest
# first; "### Added" and the like become "* Added:" with the items below as
# "- " lines. The Unreleased section belongs to no package and is left out.
# The newest released section should be VERSION: the package would otherwise
# carry another version's history.
function(cell_poller_deb_changelog md out)
  cmake_parse_arguments(ARG "" "PACKAGE;VERSION;RELEASE;MAINTAINER" "" ${ARGN})
  file(READ ${md} text)
  # Line by line as a CMake list: protect ';' and the brackets, which a list
  # would otherwise split on or pair up.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")
  string(REPLACE "]" "<rb>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(result "")
  set(entry "")
  set(first_version "")
  set(in_release OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ")
      string(APPEND result "${entry}")
      set(entry "")
      set(in_release OFF)
      if(line MATCHES "^## <lb>([0-9][^<]*)<rb> - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        set(in_release ON)
        set(version ${CMAKE_MATCH_1})
        if(first_version STREQUAL "")
          set(first_version ${version})
        endif()
        _cell_poller_rfc2822(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
        if(result STREQUAL "")
          set(sep "")
        else()
          set(sep "\n")
        endif()
        set(head "${sep}${ARG_PACKAGE} (${version}-${ARG_RELEASE}) unstable; urgency=medium\n")
        set(tail "\n -- ${ARG_MAINTAINER}  ${date}\n")
        set(body "")
      endif()
    elseif(in_release AND line MATCHES "^### (.+)$")
      string(APPEND body "\n  * ${CMAKE_MATCH_1}:\n")
    elseif(in_release AND line MATCHES "^- (.+)$")
      string(APPEND body "    - ${CMAKE_MATCH_1}\n")
    elseif(in_release AND line MATCHES "^  +(.+)$")
      string(APPEND body "      ${CMAKE_MATCH_1}\n")
    endif()
    if(in_release)
      set(entry "${head}${body}${tail}")
    endif()
  endforeach()
  string(APPEND result "${entry}")
  # A warning, not an error: a packager's build goes on (the release_metadata
  # test fails on it).
  if(NOT first_version STREQUAL ARG_VERSION)
    message(WARNING "${md}: the newest released section is \"${first_version}\", "
                    "project(VERSION) is ${ARG_VERSION}")
  endif()
  string(REPLACE "<semicolon>" ";" result "${result}")
  string(REPLACE "<lb>" "[" result "${result}")
  string(REPLACE "<rb>" "]" result "${result}")
  file(WRITE ${out} "${result}")
endfunction()

# "Tue, 22 Dec 2026 00:00:00 +0000" for a date; the weekday by Sakamoto's
# method.
function(_cell_poller_rfc2822 y m d out)
  math(EXPR m "${m} + 0")  # no leading zero
  math(EXPR d "${d} + 0")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR i "${m} - 1")
  list(GET offsets ${i} t)
  set(yy ${y})
  if(m LESS 3)
    math(EXPR yy "${y} - 1")
  endif()
  math(EXPR wd "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${t} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${wd} day)
  list(GET months ${i} month)
  if(d LESS 10)
    set(d "0${d}")
  endif()
  set(${out} "${day}, ${d} ${month} ${y} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# cell_poller_deb_scripts(<out>): the maintainer scripts, configured with this
# build's paths. <out>/debhelper/postrm is the package's own part, with the
# "#DEBHELPER#" line where dh_installdeb puts debhelper's; <out>/cpack/ holds
# all three with that line replaced by what dh_installsystemd adds
# (packaging/debian/systemd/), for CPack, which has no debhelper.
function(cell_poller_deb_scripts out)
  set(dir ${PROJECT_SOURCE_DIR}/packaging/debian)
  # Each path as one single-quoted shell word.
  set(quoted "")
  foreach(path IN ITEMS "${CELL_POLLER_REPORT_PATH}" "${CELL_POLLER_METRICS_PATH}"
                        "${CELL_POLLER_LOCK_PATH}")
    string(REPLACE "'" "'\\''" path "${path}")
    list(APPEND quoted "'${path}'")
  endforeach()
  list(GET quoted 0 report)
  list(GET quoted 2 CELL_POLLER_DEB_PURGE_LOCK)
  set(CELL_POLLER_DEB_PURGE_OUTPUTS "${report}")
  if(NOT "${CELL_POLLER_METRICS_PATH}" STREQUAL "")
    list(GET quoted 1 metrics)
    string(APPEND CELL_POLLER_DEB_PURGE_OUTPUTS " ${metrics}")
  endif()
  configure_file(${dir}/postrm.in ${out}/debhelper/postrm @ONLY)
  foreach(script postinst prerm postrm)
    if(script STREQUAL "postrm")
      file(READ ${out}/debhelper/postrm text)
    else()
      file(READ ${dir}/${script}.in text)
    endif()
    file(READ ${dir}/systemd/${script} added)
    string(REGEX REPLACE "^# SPDX-[^\n]*\n# SPDX-[^\n]*\n" "" added "${added}")
    string(REPLACE "#DEBHELPER#\n" "${added}" text "${text}")
    file(WRITE ${out}/cpack/${script} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${dir}/${script}.in ${dir}/systemd/${script})
  endforeach()
endfunction()
