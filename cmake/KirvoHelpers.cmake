# Shared target settings: one place for warnings, floating-point rules and sanitizers.

set(KIRVO_HELPERS_DIR ${CMAKE_CURRENT_LIST_DIR})

if(KIRVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KIRVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KIRVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KIRVO_SANITIZE must be '', 'address' or 'thread'")
endif()

if(KIRVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Exact float32/float64 roundings are part of the behaviour: never contract a*b+c into an FMA
# behind our back and never relax IEEE semantics.
function(kirvo_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -ffp-contract=off -fno-fast-math)
endfunction()

# The compiler launcher of every target that uses a shared precompiled header. ccache caches such
# compilations only with the sloppiness "pch_defines,time_macros". It hashes the header's .gch (large,
# and not reproducible from one build to the next: a fresh clone gets the same bytes only by
# restoring the .gch itself from the cache); the inode cache keeps that hash, so a hit does not read
# the whole .gch again.
function(kirvo_pch_launcher target)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;CCACHE_INODECACHE=1;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# kirvo_library_pch(<target>): the static library <target> reuses the precompiled standard headers
# that the library code includes most (built once per build tree by kirvo_library_pch, a static
# library with the libraries' own flags). Each library unit then skips about 2 s of parsing them.
# GCC only: where the header does not fit a unit's flags it falls back to the plain headers, while
# clang (the fuzzing build) would stop with an error.
function(kirvo_library_pch target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET kirvo_library_pch)
    add_library(kirvo_library_pch STATIC EXCLUDE_FROM_ALL ${KIRVO_HELPERS_DIR}/library_pch.cpp)
    kirvo_target_options(kirvo_library_pch)
    kirvo_pch_launcher(kirvo_library_pch)
    target_precompile_headers(kirvo_library_pch PRIVATE
      <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
      <filesystem> <functional> <limits> <map> <memory> <mutex> <new> <optional> <set> <span> <string>
      <string_view> <thread> <utility> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM kirvo_library_pch)
  kirvo_pch_launcher(${target})
  # C sources cannot take the C++ header.
  get_target_property(_src ${target} SOURCES)
  list(FILTER _src INCLUDE REGEX "\\.c$")
  if(_src)
    set_source_files_properties(${_src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# kirvo_library(NAME <target> DIR <dir> [DEPS ...] [PUBLIC_INCLUDE <dir>])
# A static library from every .cpp/.c directly in DIR (tests/ and bench/ live elsewhere).
function(kirvo_library)
  cmake_parse_arguments(K "" "NAME;DIR;PUBLIC_INCLUDE" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${K_DIR}/*.cpp ${K_DIR}/*.c)
  if(_src)
    add_library(${K_NAME} STATIC ${_src})
  else()
    add_library(${K_NAME} INTERFACE)
  endif()
  get_target_property(_type ${K_NAME} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${K_NAME} INTERFACE ${K_PUBLIC_INCLUDE})
    if(K_DEPS)
      target_link_libraries(${K_NAME} INTERFACE ${K_DEPS})
    endif()
  else()
    target_include_directories(${K_NAME} PUBLIC ${K_PUBLIC_INCLUDE})
    if(K_DEPS)
      target_link_libraries(${K_NAME} PUBLIC ${K_DEPS})
    endif()
    kirvo_target_options(${K_NAME})
    kirvo_library_pch(${K_NAME})
  endif()
endfunction()

# Test drivers are compile-bound: they build at -O1 (-O0 in the sanitizer's Debug build, where
# instrumented -O1 code costs twice the compile time), while the code under test keeps its own flags.
# Outside the sanitizer builds they carry no debug information (a quarter of their compile time);
# the sanitizer builds keep line tables so that their reports point into the test code.
# Every test executable and the precompiled header they share get exactly these options: GCC
# rejects a precompiled header built with other code-generation flags.
function(kirvo_test_driver_options target)
  kirvo_target_options(${target})
  target_compile_options(${target} PRIVATE $<IF:$<CONFIG:Debug>,-O0,-O1>)
  if(NOT KIRVO_SANITIZE)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  kirvo_pch_launcher(${target})
endfunction()

# kirvo_test_pch_target(): the precompiled GoogleTest and standard headers every test executable
# reuses, built once per build tree (a tiny executable, so that its flags, -fPIE included, match
# the test executables' own).
function(kirvo_test_pch_target)
  if(TARGET kirvo_test_pch)
    return()
  endif()
  add_executable(kirvo_test_pch EXCLUDE_FROM_ALL ${KIRVO_HELPERS_DIR}/test_pch_main.cpp)
  target_link_libraries(kirvo_test_pch PRIVATE GTest::gtest GTest::gtest_main)
  kirvo_test_driver_options(kirvo_test_pch)
  target_precompile_headers(kirvo_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <limits> <memory> <mutex> <optional> <random>
    <sstream> <string> <string_view> <thread> <vector>)
endfunction()

# kirvo_tests(NAME <exe> DIR <dir> DEPS ... [LABELS ...])
# One GoogleTest executable from every *.cpp in DIR; each test case becomes a CTest test.
function(kirvo_tests)
  cmake_parse_arguments(K "" "NAME;DIR" "DEPS;LABELS" ${ARGN})
  if(NOT KIRVO_BUILD_TESTS)
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${K_DIR}/*.cpp ${K_DIR}/*.c)
  # Sources with a *Threaded* suite, and sources that define no test case (shared fixtures).
  set(_threaded_src)
  set(_fixture_src)
  foreach(_s ${_src})
    file(STRINGS ${_s} _hit REGEX "Threaded" LIMIT_COUNT 1)
    file(STRINGS ${_s} _cases REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(" LIMIT_COUNT 1)
    if(_hit)
      list(APPEND _threaded_src ${_s})
    elseif(NOT _cases)
      list(APPEND _fixture_src ${_s})
    endif()
  endforeach()
  if(KIRVO_SANITIZE STREQUAL "thread")
    # The thread-sanitizer pass runs only the *Threaded* suites: build just their sources.
    if(NOT _threaded_src)
      return()
    endif()
    set(_src ${_threaded_src} ${_fixture_src})
  endif()
  if(NOT _src)
    return()
  endif()
  add_executable(${K_NAME} ${_src})
  target_link_libraries(${K_NAME} PRIVATE ${K_DEPS} GTest::gtest GTest::gtest_main)
  kirvo_test_driver_options(${K_NAME})
  kirvo_test_pch_target()
  target_precompile_headers(${K_NAME} REUSE_FROM kirvo_test_pch)
  target_include_directories(${K_NAME} PRIVATE ${KIRVO_HELPERS_DIR}/test-support)
  # C sources (calls through the flat C interfaces) cannot take the C++ header.
  set(_c_src ${_src})
  list(FILTER _c_src INCLUDE REGEX "\\.c$")
  if(_c_src)
    set_source_files_properties(${_c_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  set(_labels ${K_LABELS})
  if(NOT _labels)
    set(_labels unit)
  endif()
  if("display" IN_LIST _labels)
    # Each run starts the application with its web view (real time audio, timed ticks): two at
    # once on a 2-core machine starve each other, so runs under a display take turns.
    gtest_discover_tests(${K_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${_labels}" RESOURCE_LOCK display)
  else()
    gtest_discover_tests(${K_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${_labels}")
  endif()
  set_property(GLOBAL APPEND PROPERTY KIRVO_TEST_PROGRAMS ${K_NAME})
  if(_threaded_src)
    set_property(GLOBAL APPEND PROPERTY KIRVO_THREADED_TESTS ${K_NAME})
  endif()
endfunction()

# kirvo_test_environment(<exe> <NAME>=<value>...): the environment every test case of the
# kirvo_tests() executable <exe> runs with (values may hold generator expressions); the tests read
# it through test-support/TestPaths.h. Paths of the build and source trees reach the tests this way,
# never as compile definitions: a unit whose compile command names the clone's folder misses the
# compiler cache in every fresh clone elsewhere.
function(kirvo_test_environment target)
  if(NOT TARGET ${target})
    return()
  endif()
  # The discovered test cases are known only when ctest reads <exe>'s folder, so the properties go
  # into a file it includes there after the discovery's own (which names the cases in <exe>_TESTS).
  get_target_property(_source_dir ${target} SOURCE_DIR)
  get_target_property(_binary_dir ${target} BINARY_DIR)
  set(_file ${_binary_dir}/${target}_environment.cmake)
  file(GENERATE OUTPUT ${_file} CONTENT
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${ARGN}]==])\nendif()\n")
  set_property(DIRECTORY ${_source_dir} APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# kirvo_test_locks(<exe> <lock>...): the shared resources every test case of the kirvo_tests()
# executable <exe> takes (RESOURCE_LOCK, in place of the display's own lock alone), set after the
# discovery like kirvo_test_environment: the discovery writes property values unquoted, so a list
# given to it would split.
function(kirvo_test_locks target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(_source_dir ${target} SOURCE_DIR)
  get_target_property(_binary_dir ${target} BINARY_DIR)
  set(_file ${_binary_dir}/${target}_locks.cmake)
  file(GENERATE OUTPUT ${_file} CONTENT
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK [==[${ARGN}]==])\nendif()\n")
  set_property(DIRECTORY ${_source_dir} APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# kirvo_group_target(<name> <global property> [<target>...]): a target that builds the targets
# listed in the global property and the given ones that exist here.
function(kirvo_group_target name property)
  get_property(_targets GLOBAL PROPERTY ${property})
  foreach(_t ${ARGN})
    if(TARGET ${_t})
      list(APPEND _targets ${_t})
    endif()
  endforeach()
  add_custom_target(${name})
  if(_targets)
    add_dependencies(${name} ${_targets})
  endif()
endfunction()

# kirvo_threaded_target(): the target `kirvo_threaded` builds every test executable with a *Threaded*
# suite (call once, after every folder is added).
function(kirvo_threaded_target)
  kirvo_group_target(kirvo_threaded KIRVO_THREADED_TESTS)
endfunction()

# kirvo_test_programs_target([<program>...]): the target `kirvo_test_programs` builds what CTest
# runs and nothing else (no tools, no application unless a test runs it): every GoogleTest
# executable (with the programs they depend on) and the named programs that add_test() runs
# directly. Call once, after every folder is added. A program left out shows as a failed test
# ("Could not find executable"), never as a silently skipped one.
function(kirvo_test_programs_target)
  kirvo_group_target(kirvo_test_programs KIRVO_TEST_PROGRAMS ${ARGN})
endfunction()

# kirvo_fuzzers_target(): the target `kirvo_fuzzers` builds every fuzzer and what they link.
function(kirvo_fuzzers_target)
  kirvo_group_target(kirvo_fuzzers KIRVO_FUZZERS)
endfunction()

# kirvo_fuzzer(NAME <exe> SOURCES ... DEPS ...): built only with -DKIRVO_FUZZ=ON under clang.
function(kirvo_fuzzer)
  cmake_parse_arguments(K "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT KIRVO_FUZZ)
    return()
  endif()
  add_executable(${K_NAME} ${K_SOURCES})
  target_link_libraries(${K_NAME} PRIVATE ${K_DEPS})
  target_link_options(${K_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KIRVO_FUZZERS ${K_NAME})
endfunction()

# kirvo_benchmarks(DIR <dir> DEPS ... [OUTPUT_DIR <dir>])
# One benchmark program kirvo_bench_<name> per <name>.cpp directly in DIR, built with the default
# preset only (never sanitized or fuzzed), linked with Google Benchmark when it is installed.
function(kirvo_benchmarks)
  cmake_parse_arguments(K "" "DIR;OUTPUT_DIR" "DEPS" ${ARGN})
  if(NOT KIRVO_BUILD_BENCH OR KIRVO_SANITIZE OR KIRVO_FUZZ)
    return()
  endif()
  find_package(benchmark QUIET)
  file(GLOB _bench CONFIGURE_DEPENDS ${K_DIR}/*.cpp)
  foreach(_b ${_bench})
    get_filename_component(_n ${_b} NAME_WE)
    add_executable(kirvo_bench_${_n} ${_b})
    target_link_libraries(kirvo_bench_${_n} PRIVATE ${K_DEPS}
      $<$<TARGET_EXISTS:benchmark::benchmark>:benchmark::benchmark>)
    kirvo_target_options(kirvo_bench_${_n})
    if(K_OUTPUT_DIR)
      set_target_properties(kirvo_bench_${_n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${K_OUTPUT_DIR})
    endif()
  endforeach()
endfunction()
