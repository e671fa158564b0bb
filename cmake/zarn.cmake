# Source lists are globbed so that a new file needs no edit of a shared CMakeLists.txt.
# zarn_glob(<var> <dir>...) collects *.cpp below each dir.
function(zarn_glob var)
  set(out)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND out ${found})
  endforeach()
  list(SORT out)
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# zarn_test(<name> SOURCES ... LIBS ...): one GoogleTest program, each test its own ctest entry.
function(zarn_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZARN_TESTS OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  if(TARGET fake-program)
    add_dependencies(${name} stub-http fake-program)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZARN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZARN_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ZARN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZARN_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZARN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# zarn_library(<name> <sources>...): a static library; one that has no sources yet still links.
function(zarn_library name)
  set(srcs ${ARGN})
  if(NOT srcs)
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()
