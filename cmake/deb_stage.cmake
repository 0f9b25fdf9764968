# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on its staging tree, after the
# install rules and before the package is made: what Debian asks of a
# package beyond what "cmake --install" gives. Variables from cmake/cpack.cmake.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}")
find_program(GZIP gzip REQUIRED)
# -n: no name or time stamp in the header, so the package is reproducible.
function(compress file)
  execute_process(COMMAND ${GZIP} -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# CPACK_STRIP_FILES strips without arguments; like dh_strip, also drop the
# compiler's notes, which only take room ("cell_poller VERSION" is in .rodata).
if(CPACK_CELL_POLLER_STRIP)
  file(GLOB binaries "${root}/bin/*" "${root}/sbin/*")
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${CPACK_CELL_POLLER_STRIP} --remove-section=.comment
                            --remove-section=.note ${binary} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "strip ${binary} failed")
    endif()
  endforeach()
endif()

file(GLOB_RECURSE pages "${root}/${CPACK_CELL_POLLER_MANDIR}/*")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
  compress(${page})
endforeach()

set(doc "${root}/${CPACK_CELL_POLLER_DOCDIR}")
file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${CPACK_CELL_POLLER_DEB_FILES}/copyright ${doc}/copyright)
file(COPY_FILE ${CPACK_CELL_POLLER_DEB_FILES}/changelog.Debian ${doc}/changelog.Debian)
file(COPY_FILE ${CPACK_CELL_POLLER_CHANGELOG} ${doc}/changelog)
compress(${doc}/changelog.Debian)
compress(${doc}/changelog)
