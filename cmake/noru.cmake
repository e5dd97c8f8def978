# Helpers that give every target of ours the same warnings and layout.

# Warnings are errors only under NORU_WERROR (the Makefile's builds and CI), so that a packager's
# configure with another compiler or other flags still builds.
function(noru_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(NORU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# noru_library(<name> [INTERFACE] [APP] SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ... DEFINES ...)
# A library sees its own include/ (public) and src/ (private) and what it links, nothing else,
# so an include that runs against the arrows does not compile. Only the application's targets
# (APP) have the application's src/ on their path.
function(noru_library name)
  cmake_parse_arguments(ARG "INTERFACE;APP" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;DEFINES" ${ARGN})
  set(public_includes)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    list(APPEND public_includes ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(ARG_APP)
    list(APPEND public_includes ${PROJECT_SOURCE_DIR}/src)
  endif()
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${public_includes})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${public_includes})
  if(NOT ARG_APP AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_DEFINES)
    target_compile_definitions(${name} PUBLIC ${ARG_DEFINES})
  endif()
  noru_warnings(${name})
endfunction()

# noru_core_library(<name> ...): a module of core/, whose public headers share core/include/.
function(noru_core_library name)
  noru_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${NORU_CORE_INCLUDE})
endfunction()

# noru_test(<name> SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(noru_test name)
  if(NOT NORU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  noru_warnings(${name})
  if(NORU_SANITIZE)
    # A sanitized process is slow to start: one per program, not one per test. Death tests
    # re-run their program, so each still starts from a fresh process.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_death_test_style=threadsafe)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# noru_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable, run by `make bench`.
function(noru_bench name)
  if(NOT NORU_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  noru_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY NORU_BENCHES ${name})
endfunction()

# noru_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target, built only with NORU_FUZZ.
function(noru_fuzz name)
  if(NOT NORU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  noru_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY NORU_FUZZERS ${name})
endfunction()
