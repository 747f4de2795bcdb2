# vor_base_module(NAME DEPS <modules> LIBS <libraries>)
# An object library from every .cpp in the calling folder (tests excluded), part of
# libQXYonBase.so, and a test program NAME_tests from every *_test.cpp beside it.
# The test program links the module's objects and those of its dependencies directly,
# so a module can be built and tested while unrelated modules are being written.
set(VOR_BASE_MODULES "" CACHE INTERNAL "")

# A test's time-out only ends a hang: a sanitizer build on a machine loaded to several
# times its cores takes minutes for what takes seconds alone.
set(VOR_TEST_TIMEOUT 600)

# Precompiled headers: the standard library, JSON and (in tests) GoogleTest, which every
# file includes and which took most of each file's compile time (about 8 of 10 s). Only
# headers that never change with our code: a change to one of ours rebuilds what
# includes it, as before.
option(VOR_PCH "Precompile the standard, JSON and test framework headers" ON)
set(VOR_PCH_HEADERS <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <string>
    <string_view> <thread> <unordered_map> <utility> <vector> <nlohmann/json.hpp>)
function(vor_precompile target)
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  if(NOT VOR_PCH)
    return()
  endif()
  set(headers ${VOR_PCH_HEADERS})
  if(P_TEST)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

function(vor_collect_sources out_src out_tests)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(src "")
  set(tests "")
  foreach(f ${all})
    if(f MATCHES "/main\\.cpp$")
      # the program's entry point stays out of the module
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "/testing/")
      list(APPEND tests ${f})
    else()
      list(APPEND src ${f})
    endif()
  endforeach()
  set(${out_src} ${src} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

function(vor_add_tests name objects)
  vor_collect_sources(_src _tests)
  if(_tests AND NOT name IN_LIST VOR_SKIP_TESTS)
    add_executable(${name}_tests ${_tests})
    target_link_libraries(${name}_tests PRIVATE ${objects} GTest::gtest GTest::gtest_main GTest::gmock)
    vor_precompile(${name}_tests TEST)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         PROPERTIES TIMEOUT ${VOR_TEST_TIMEOUT})
  endif()
endfunction()

# Collects the transitive object-library closure of a module for its tests.
function(vor_closure out)
  set(result "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue m)
    if(NOT m IN_LIST result)
      list(APPEND result ${m})
      get_property(deps GLOBAL PROPERTY VOR_DEPS_${m})
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vor_base_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  vor_collect_sources(_src _tests)
  if(NOT _src)
    return()
  endif()
  add_library(${name} OBJECT ${_src})
  vor_precompile(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS})
  set_property(GLOBAL PROPERTY VOR_DEPS_${name} ${M_DEPS})
  set(VOR_BASE_MODULES ${VOR_BASE_MODULES} ${name} CACHE INTERNAL "")
  vor_closure(closure ${name})
  set(objs "")
  foreach(m ${closure})
    list(APPEND objs ${m})
  endforeach()
  vor_add_tests(${name} "${objs}")
endfunction()

# vor_system_module(NAME DEPS <system modules> LIBS <libraries>)
# A folder of the system (shell, plugins, media, video): an object library linked whole
# into Vorland; its tests link libQXYonBase.so and the module closure.
set(VOR_SYSTEM_MODULES "" CACHE INTERNAL "")
function(vor_system_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  vor_collect_sources(_src _tests)
  if(NOT _src)
    return()
  endif()
  add_library(${name} OBJECT ${_src})
  vor_precompile(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC QXYonBase ${M_DEPS} ${M_LIBS})
  set_property(GLOBAL PROPERTY VOR_DEPS_${name} ${M_DEPS})
  set(VOR_SYSTEM_MODULES ${VOR_SYSTEM_MODULES} ${name} CACHE INTERNAL "")
  vor_closure(closure ${name})
  set(objs QXYonBase)
  foreach(m ${closure})
    list(APPEND objs ${m})
  endforeach()
  vor_add_tests(${name} "${objs}")
endfunction()
