# Every call the Windows layer makes to the system goes through the table
# in src/platform/win32_calls.h, where a test can fail it: no object of the
# program but the table's own refers to a function of KERNEL32 or USER32,
# other than GetLastError and SetLastError, which a failing entry sets.
#
#   cmake -DNM=... -DOBJECTS=DIR -DKERNEL32=libkernel32.a -DUSER32=libuser32.a
#         -P calls_test.cmake
#
# OBJECTS is the Windows build's folder of textmorph_core's objects.
cmake_minimum_required(VERSION 3.20)

foreach(var NM OBJECTS KERNEL32 USER32)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "calls_test.cmake needs -D${var}=...")
  endif()
endforeach()

# The names the system's libraries define, one list.
set(system "")
foreach(library ${KERNEL32} ${USER32})
  execute_process(
    COMMAND ${NM} --defined-only ${library}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE defined
    ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${library}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [TI] [^\n]+" lines "${defined}")
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-f]+ [TI] (__imp_)?" "" name "${line}")
    list(APPEND system ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES system)
list(LENGTH system count)
# The test itself works: the libraries were read, and name the calls.
if(count LESS 500 OR NOT "CreateFileW" IN_LIST system OR
   NOT "MessageBoxW" IN_LIST system)
  message(FATAL_ERROR "only ${count} names in ${KERNEL32} and ${USER32}")
endif()

file(GLOB_RECURSE objects ${OBJECTS}/*.obj)
set(table FALSE)
set(direct "")
foreach(object ${objects})
  execute_process(
    COMMAND ${NM} --undefined-only ${object}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE undefined)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${object}")
  endif()
  get_filename_component(file ${object} NAME_WE)
  string(REGEX MATCHALL "U [^\n]+" lines "${undefined}")
  foreach(line ${lines})
    string(REGEX REPLACE "^U (__imp_)?" "" name "${line}")
    if(name IN_LIST system)
      if(file STREQUAL "win32_calls")
        set(table TRUE)
      elseif(NOT name MATCHES "^(Get|Set)LastError$")
        list(APPEND direct "${file}.cpp calls ${name}")
      endif()
    endif()
  endforeach()
endforeach()
if(NOT table)
  message(FATAL_ERROR "no object of ${OBJECTS} holds the table of calls")
endif()
if(direct)
  list(JOIN direct "\n  " direct)
  message(FATAL_ERROR "Calls to the system past the table of "
                      "src/platform/win32_calls.h:\n  ${direct}")
endif()
