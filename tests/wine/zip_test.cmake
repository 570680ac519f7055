# The ZIP a Windows user downloads, made by cpack from the Windows build and
# looked into: textmorph.exe and the guide as README.txt at its top, the
# guide in CR LF line ends, as Notepad needs them, and of this version.
#
#   cmake -DCPACK=... -DWINDOWS_BUILD=DIR -DVERSION=X.Y.Z -DSCRATCH=DIR
#         -P zip_test.cmake

foreach(var CPACK WINDOWS_BUILD VERSION SCRATCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "zip_test.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/unpacked)

# The package goes to the scratch folder, not the Windows build.
execute_process(
  COMMAND ${CPACK} -G ZIP --config ${WINDOWS_BUILD}/CPackConfig.cmake
          -B ${SCRATCH}/package
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()

set(zip ${SCRATCH}/package/textmorph-${VERSION}-windows-x64.zip)
if(NOT EXISTS ${zip})
  file(GLOB made ${SCRATCH}/package/*)
  message(FATAL_ERROR "no ${zip}; cpack made: ${made}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar tf ${zip}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${zip}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(SORT entries)
if(NOT entries STREQUAL "README.txt;textmorph.exe")
  message(FATAL_ERROR "the ZIP should hold README.txt and textmorph.exe at "
                      "its top, and nothing else; it holds:\n${listing}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar xf ${zip}
  WORKING_DIRECTORY ${SCRATCH}/unpacked
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()

file(SHA256 ${SCRATCH}/unpacked/textmorph.exe packed)
file(SHA256 ${WINDOWS_BUILD}/textmorph.exe built)
if(NOT packed STREQUAL built)
  message(FATAL_ERROR "the ZIP's textmorph.exe is not the one just built")
endif()

# file(READ) drops CR bytes from text, so the line ends are counted in hex,
# one byte per "hh " group.
file(READ ${SCRATCH}/unpacked/README.txt guide HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${guide}")
string(REGEX MATCHALL "0a " line_ends "${bytes}")
string(REGEX MATCHALL "0d 0a " crlf_ends "${bytes}")
list(LENGTH line_ends line_end_count)
list(LENGTH crlf_ends crlf_count)
if(line_end_count EQUAL 0 OR NOT crlf_count EQUAL line_end_count)
  message(FATAL_ERROR "README.txt should end every line in CR LF; of its "
                      "${line_end_count} line ends, ${crlf_count} are CR LF")
endif()

# The guide, not the developers' README, and for this very version.
string(HEX "textmorph ${VERSION}\r\n" first_line)
string(FIND "${guide}" "${first_line}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "README.txt should start with the line "
                      "'textmorph ${VERSION}'")
endif()
