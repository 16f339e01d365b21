# Installs Flasher's component into PREFIX and runs the installed program once (burning into a bench
# of its own and drawing its form offscreen): it must end well, with the chip list beside it and
# TargetCtl loaded from the installed library folder.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component Flasher
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(file bin/Flasher bin/ChipConfig.xml ${LIBDIR}/libTargetCtl.so ${LIBDIR}/libDevLink.so)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=TOOLKIT_HOST_DIR QT_QPA_PLATFORM=offscreen LD_DEBUG=files
          ${PREFIX}/bin/Flasher --screenshot ${PREFIX}/screenshots
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed Flasher failed (${rc}):\n${out}\n${err}")
endif()
string(FIND "${err}" "calling init: ${PREFIX}/bin/../${LIBDIR}/libTargetCtl.so" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed program did not load ${PREFIX}/bin/../${LIBDIR}/libTargetCtl.so")
endif()
foreach(image Flasher Flasher_burning Flasher_burnt)
  if(NOT EXISTS ${PREFIX}/screenshots/${image}.png)
    message(FATAL_ERROR "no screenshot ${image}.png written")
  endif()
endforeach()
