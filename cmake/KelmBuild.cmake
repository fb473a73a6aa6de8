# Shared build rules: warnings, sanitizers and the helpers every component
# uses to declare libraries, programs, tests, fuzz targets and benchmarks.

set(KELM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wconversion
    -Wsign-conversion -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
if(KELM_WERROR)
  list(APPEND KELM_WARNINGS -Werror)
endif()
# GCC's flow analysis sees through the sanitizers' instrumentation poorly and
# reports uninitialised values that are not there; the plain builds keep the
# warning.
if(NOT KELM_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KELM_WARNINGS -Wno-maybe-uninitialized)
endif()

if(KELM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KELM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KELM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KELM_SANITIZE must be empty, address or thread")
endif()

if(KELM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELM_FUZZ needs clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the many test programs several times faster than the default
# linker, with the same programs as the result.
option(KELM_LLD "Link with lld when the compiler can" ON)
if(KELM_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KELM_HAVE_LLD)
  if(KELM_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "lld not found: linking with the default linker (slower)")
  endif()
endif()

function(kelm_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${KELM_WARNINGS}>)
endfunction()

# kelm_library(name SOURCES ... [DEPS ...])
# A static library; sources include each other from the repository root,
# e.g. #include "platform/text/codepage.h".
function(kelm_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}
                                              ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  kelm_warnings(${name})
endfunction()

# kelm_executable(name OUTPUT_DIR dir SOURCES ... [DEPS ...]): an executable
# of the project, with the repository root on its include path.
function(kelm_executable name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  kelm_warnings(${name})
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
endfunction()

# kelm_program(name SOURCES ... [DEPS ...])
function(kelm_program name)
  kelm_executable(${name} OUTPUT_DIR ${PROJECT_BINARY_DIR}/bin ${ARGN})
endfunction()

# kelm_test(name SOURCES ... [DEPS ...] [ENVIRONMENT ...] [TIMEOUT s]
#           [LABELS ...] [NO_GTEST])
# One GoogleTest program registered as one CTest test. Every test program
# runs in its own sandbox (registry, HOME, XDG folders; see
# tests/support/sandbox.h) so it never touches a user's settings and tests
# can run in parallel; a skipped GoogleTest case ends the program with the
# skip code 77.
# With NO_GTEST the program has its own main (a QtTest, for instance), which
# enters its sandbox itself with kelm::testing::Sandbox.
function(kelm_test name)
  cmake_parse_arguments(ARG "NO_GTEST" "TIMEOUT"
                        "SOURCES;DEPS;ENVIRONMENT;LABELS" ${ARGN})
  kelm_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(ARG_NO_GTEST)
    target_link_libraries(${name} PRIVATE kelm_test_sandbox)
  else()
    target_link_libraries(${name} PRIVATE kelm_test_main)
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env
             KELM_TEST_SANDBOX=${PROJECT_BINARY_DIR}/test-sandbox/${name}
             ${ARG_ENVIRONMENT}
             $<TARGET_FILE:${name}>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                       SKIP_RETURN_CODE 77 LABELS "unit;${ARG_LABELS}")
endfunction()

# kelm_missing_peer_test(name peer hint): stands in for the test program of
# an independent peer that was not found when configuring. It names the
# peer and ends with the skip code, so the run shows the test as skipped
# (and CI fails) instead of leaving it out unseen.
function(kelm_missing_peer_test name peer hint)
  add_test(NAME ${name}
           COMMAND sh -c "echo 'skipped: ${name}: ${peer} not found (${hint})' >&2; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS "unit;peer")
endfunction()

# kelm_fuzz(name SOURCES ... [DEPS ...])
# A fuzz target defines LLVMFuzzerTestOneInput. Under the fuzz preset it is a
# libFuzzer binary; in every other build it links a small driver that feeds
# it a fixed set of pseudo-random and truncated inputs, so each target also
# runs as a regression test.
function(kelm_fuzz name)
  kelm_executable(${name} OUTPUT_DIR ${PROJECT_BINARY_DIR}/fuzz ${ARGN})
  if(KELM_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE kelm_fuzz_driver)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS "fuzz-smoke")
  endif()
endfunction()

# kelm_bench(name SOURCES ... [DEPS ...]): benchmarks print figures and are
# never part of the test run.
# A sanitizer build leaves them out of "all" (each still builds by name):
# its figures would measure the sanitizer.
function(kelm_bench name)
  kelm_executable(${name} OUTPUT_DIR ${PROJECT_BINARY_DIR}/bench ${ARGN})
  if(NOT KELM_SANITIZE STREQUAL "")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# kelm_wanted(path out): whether KELM_ONLY lets this folder in. An entry
# names a folder and everything below it; a folder above an entry is let in
# so that the entry is reached ("rs485opc/config" lets in "rs485opc" too).
function(kelm_wanted path out)
  set(result FALSE)
  if(NOT KELM_ONLY OR path STREQUAL "fuzz" OR path STREQUAL "tests/support")
    set(result TRUE)
  endif()
  foreach(entry IN LISTS KELM_ONLY)
    if(path STREQUAL entry)
      set(result TRUE)
    endif()
    string(FIND "${path}/" "${entry}/" below)
    string(FIND "${entry}/" "${path}/" above)
    if(below EQUAL 0 OR above EQUAL 0)
      set(result TRUE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kelm_add_parts(prefix part...): adds the sub-folders that exist and that
# KELM_ONLY lets in.
function(kelm_add_parts prefix)
  foreach(part IN LISTS ARGN)
    kelm_wanted("${prefix}/${part}" wanted)
    if(wanted AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/CMakeLists.txt)
      add_subdirectory(${part})
    endif()
  endforeach()
endfunction()

# kelm_targets_present(out target...): whether every target a folder builds
# on has been defined. Only a KELM_ONLY build may leave one out; in a full
# build a missing target (a folder that failed to define it, a misspelt
# name) is a configure error that names it, so nothing drops out unseen.
function(kelm_targets_present out)
  set(missing)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      list(APPEND missing ${target})
    endif()
  endforeach()
  if(missing AND NOT KELM_ONLY)
    string(REPLACE ";" ", " names "${missing}")
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    message(FATAL_ERROR "${folder}: needs the target(s) ${names}, which no folder "
                        "defined before it (misspelt, or its folder is missing)")
  endif()
  if(missing)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE ";" ", " names "${missing}")
    message(STATUS "${folder}: parts left out by KELM_ONLY (no ${names})")
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# kelm_requires(target...): the rest of the calling folder builds on these
# targets. A KELM_ONLY build that left one out skips the folder; a full
# build stops with an error naming the missing target.
macro(kelm_requires)
  kelm_targets_present(_kelm_requires_ok ${ARGN})
  if(NOT _kelm_requires_ok)
    return()
  endif()
endmacro()

# A picture tool run as a test on a real X display (xvfb-run): it drives a
# window against a simulator and saves its pictures in the test's sandbox
# folder, where its runtime, registry and temporary folders live too.
# LeakSanitizer is told about the system libraries' own caches (fontconfig,
# the X client libraries), which are no leaks of ours.
function(kelm_window_test name tool)
  set(sandbox ${PROJECT_BINARY_DIR}/test-sandbox/${name})
  file(MAKE_DIRECTORY ${sandbox}/pictures ${sandbox}/run ${sandbox}/registry ${sandbox}/tmp)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${sandbox}/run
             KELM_REGISTRY_DIR=${sandbox}/registry TMPDIR=${sandbox}/tmp
             LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan_system_libraries.supp
             xvfb-run -a $<TARGET_FILE:${tool}> ${sandbox}/pictures)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "e2e")
endfunction()
