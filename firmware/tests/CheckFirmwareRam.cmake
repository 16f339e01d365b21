# Fails when an object of the firmware's host build has a variable outside the sections fw_ram
# and fw_noinit: the simulated chip restores fw_ram at every start, as the start-up code's data
# copy does on the chip, and a variable elsewhere would keep its value across a reset.
#   -DOBJDUMP=<objdump> -DOBJECTS=<object>|<object>|...
string(REPLACE "|" ";" objects "${OBJECTS}")
set(bad "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${OBJDUMP} -t ${object} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line IN LISTS lines)
    # <value> <flags> <section> <size> <name>; variables carry the flag O. Constants that hold
    # addresses sit in .data.rel.ro, read-only once relocated.
    if(line MATCHES "^[0-9a-f]+ ......O (\\.data[^ \t]*|\\.bss[^ \t]*|\\*COM\\*)[ \t]+[0-9a-f]+ +(.+)$")
      set(section "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      # The sanitizers' own records (ODR indicators) are no firmware variables.
      if(NOT section MATCHES "^\\.data\\.rel\\.ro" AND NOT name MATCHES "__(odr_)?asan")
        list(APPEND bad "${name} (${section}) in ${object}")
      endif()
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "firmware variables outside fw_ram:\n  ${text}")
endif()
list(LENGTH objects n)
message(STATUS "${n} firmware objects keep their variables in fw_ram")
