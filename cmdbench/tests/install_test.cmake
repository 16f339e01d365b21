# Installs CmdBench's component into PREFIX and runs the installed program once (drawing its
# windows offscreen): it must end well, having loaded libFpMatch.so from its own folder and
# DevLink from the installed library folder.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component CmdBench
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(file bin/CmdBench bin/libFpMatch.so ${LIBDIR}/libDevLink.so)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The dynamic loader names every library it starts.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=TOOLKIT_HOST_DIR QT_QPA_PLATFORM=offscreen LD_DEBUG=files
          ${PREFIX}/bin/CmdBench --screenshot ${PREFIX}/screenshots
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed CmdBench failed (${rc}):\n${out}\n${err}")
endif()
foreach(expected "DLL: ${PREFIX}/bin/libFpMatch.so\n")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${expected}\n${out}")
  endif()
endforeach()
foreach(library ${PREFIX}/bin/libFpMatch.so ${PREFIX}/bin/../${LIBDIR}/libDevLink.so)
  string(FIND "${err}" "calling init: ${library}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the installed program did not load ${library}")
  endif()
endforeach()
if(NOT EXISTS ${PREFIX}/screenshots/CmdBench.png)
  message(FATAL_ERROR "no screenshot written")
endif()
