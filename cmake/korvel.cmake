# korvel_library(NAME [DEPS ...]): the one static library of the current directory.
#
# Every *.cpp of the directory that is not a *_test.cpp belongs to the library, so adding a
# source file needs no edit here. Each *_test.cpp becomes part of one test executable for the
# directory (NAME_test), linked with GoogleTest and the DEPS given with TEST_DEPS, and its cases
# are registered one by one with gtest_discover_tests. FOLDERS names subfolders whose sources
# and tests belong to the same library and test executable (one library, its areas in folders).
#
#   korvel_library(korvel_config DEPS korvel_base CURL::libcurl TEST_DEPS korvel_fixtures)
function(korvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SOURCES;FOLDERS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(f IN LISTS ARG_FOLDERS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  list(TRANSFORM dirs APPEND /*.cpp OUTPUT_VARIABLE cpp_globs)
  list(TRANSFORM dirs APPEND /*.c OUTPUT_VARIABLE c_globs)
  list(TRANSFORM dirs APPEND /*_test.cpp OUTPUT_VARIABLE test_globs)
  file(GLOB srcs CONFIGURE_DEPENDS ${cpp_globs} ${c_globs})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(APPEND srcs ${ARG_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(KORVEL_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
    if(tests)
      add_executable(${name}_test ${tests})
      target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KORVEL_TEST_TIMEOUT})
    endif()
  endif()
endfunction()
