# Helpers shared by every folder of the toolkit.

# toolkit_gtest(<name> SOURCES <files...> [LIBRARIES <targets...>])
# Builds one GoogleTest program and registers each of its tests with CTest.
# Tests run with the source tree's root in TOOLKIT_SOURCE_DIR so they can find committed fixtures.
function(toolkit_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main GTest::gmock)
  # Parameterised tests are named by their name generators alone: without NO_PRETTY_VALUES CTest
  # adds the parameter's printed bytes, pointers included, to every such name.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "TOOLKIT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# toolkit_write_if_changed(<file> <content>)
# Writes <file> only when its content differs, so that what depends on it is not rebuilt by
# every configure.
function(toolkit_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

# toolkit_missing_tool(<packages> <tool> <left-out>)
# <tool>, which the build looked for, is not installed: with TOOLKIT_REQUIRE_TEST_TOOLS (the test
# command) the configure fails naming the Debian <packages>; otherwise a status line says what is
# left out (<left-out>) and the targets that need the tool are not made.
function(toolkit_missing_tool packages tool left_out)
  if(TOOLKIT_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "${tool} not found, and the tests need it: install ${packages} (tools/setup.sh does)")
  endif()
  message(STATUS "${tool} not found: ${left_out}")
endfunction()

# toolkit_exports(<target> <list-file>)
# Fixes a shared library's dynamic symbol table to the names in <list-file> (one a line) with a
# linker version script, and adds a test that compares `nm -D --defined-only` with the list.
function(toolkit_exports target list_file)
  file(STRINGS ${list_file} names REGEX "^[A-Za-z_]")
  set(script "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND script "    ${name};\n")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  toolkit_write_if_changed(${map} "${script}")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  add_test(NAME ${target}.exports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DLIST=${list_file}
            -DNM=${CMAKE_NM} -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()

# toolkit_arc_loaders(<target>)
# Puts the stand-in on-target loaders (tests/fixtures/arc/loaders: "WriteSF<series>.elf" for every
# chip series and "QV08_Init_Sdram_RWN.elf") beside <target>'s file after each build, and beside
# the installed programs (the binary folder of the install): programs look for them in the folder
# of the host program.
include(GNUInstallDirs)
function(toolkit_arc_loaders target)
  set(dir ${PROJECT_SOURCE_DIR}/tests/fixtures/arc/loaders)
  set(files ${dir}/QV08_Init_Sdram_RWN.elf)
  foreach(series 100 500 600 700 3000 3008)
    list(APPEND files ${dir}/WriteSF${series}.elf)
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  get_property(installed GLOBAL PROPERTY TOOLKIT_ARC_LOADERS_INSTALLED)
  if(NOT installed)
    install(FILES ${files} DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL PROPERTY TOOLKIT_ARC_LOADERS_INSTALLED ON)
  endif()
endfunction()

# toolkit_chip_list(<target>)
# Puts the shipped chip list (targetctl/ChipConfig.xml) beside <target>'s file after each build:
# programs and TargetCtl look for it in the folder of the host program.
function(toolkit_chip_list target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/targetctl/ChipConfig.xml
            $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
