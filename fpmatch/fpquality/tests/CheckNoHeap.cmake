# Fails when LIBRARY imports an allocation function (malloc and its kin, operator new).
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(allocators "malloc|calloc|realloc|aligned_alloc|posix_memalign|_Znwm[A-Za-z0-9_]*|_Znam[A-Za-z0-9_]*")
string(REGEX MATCHALL "(^|\n)(${allocators})[ @]" found "${out}")
if(found)
  message(FATAL_ERROR "${LIBRARY} allocates on the heap: ${found}")
endif()
message(STATUS "${LIBRARY} imports no allocation function")
