# Helpers that give every target of ours the same warnings and layout.

# Warnings are errors only under NORU_WERROR (the Makefile's builds and CI), so that a packager's
# configure with another compiler or other flags still builds.
function(noru_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(NORU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# noru_pch(<name> LINK ... HEADERS ...): a precompiled header that targets of one kind share
# (REUSE_FROM), so a tree parses these headers once instead of once per source. A user must
# compile with the header's flags and definitions (the compiler checks: -Winvalid-pch, an
# error under NORU_WERROR), which is why the helpers below give all their targets the same
# warnings and the same header-only libraries.
function(noru_pch name)
  if(TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINK;HEADERS" ${ARGN})
  set(anchor ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The precompiled header's own translation unit.\n")
  add_library(${name} OBJECT ${anchor})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  noru_warnings(${name})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

set(NORU_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <future> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <vector>)

# The libraries' shared header: the standard library, fmt, tl-expected and nlohmann.
function(noru_use_lib_pch target)
  noru_pch(noru_lib_pch LINK fmt::fmt tl::expected nlohmann_json::nlohmann_json
    HEADERS ${NORU_PCH_STD_HEADERS} <fmt/format.h> <tl/expected.hpp> <nlohmann/json.hpp>)
  target_link_libraries(${target} PRIVATE fmt::fmt tl::expected nlohmann_json::nlohmann_json)
  target_precompile_headers(${target} REUSE_FROM noru_lib_pch)
endfunction()

# A target's sources compile eight to a translation unit (a unity build): each batch parses its
# headers and emits its inline functions once, which halves a target's compile time. The sources
# of such a target must not share an internal name; a target whose sources do says NO_UNITY.
# GCC's warning about a class with a member of an internal type is meant for headers, and in
# a batch every source is an included file.
option(NORU_UNITY "Compile each target's sources in batches (unity build)" ON)
function(noru_unity target)
  if(NOT NORU_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# noru_unity_groups(<target> GROUP <name> <source>... [GROUP ...]): batches a target whose
# sources clash as a whole by the groups that do not (a test program made of several that once
# stood alone keeps their batches); a source in no group compiles on its own.
function(noru_unity_groups target)
  if(NOT NORU_UNITY OR NOT TARGET ${target})
    return()
  endif()
  noru_unity(${target})
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(group "")
  set(naming FALSE)
  foreach(arg ${ARGN})
    if(arg STREQUAL "GROUP")
      set(naming TRUE)
    elseif(naming)
      set(group ${target}_${arg})
      set(naming FALSE)
    else()
      set_source_files_properties(${arg} PROPERTIES UNITY_GROUP ${group})
    endif()
  endforeach()
endfunction()

# noru_library(<name> [INTERFACE] [FLOOR <floor>] [NO_UNITY] SOURCES ... PUBLIC_DEPS ...
#              PRIVATE_DEPS ... DEFINES ...)
# A library sees its own include/ (public) and src/ (private) and what it links, nothing else,
# so an include that runs against the arrows does not compile. An application's library (FLOOR)
# sees instead the include roots of that floor and the floors below it (noru_floor).
function(noru_library name)
  cmake_parse_arguments(ARG "INTERFACE;NO_UNITY" "FLOOR" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;DEFINES"
                        ${ARGN})
  set(public_includes)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    list(APPEND public_includes ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(ARG_FLOOR)
    get_property(roots GLOBAL PROPERTY NORU_FLOOR_ROOTS_${ARG_FLOOR})
    list(APPEND public_includes ${roots})
  endif()
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${public_includes})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${public_includes})
  if(NOT ARG_FLOOR AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_DEFINES)
    target_compile_definitions(${name} PUBLIC ${ARG_DEFINES})
  endif()
  noru_warnings(${name})
  noru_use_lib_pch(${name})
  if(NOT ARG_NO_UNITY)
    noru_unity(${name})
  endif()
endfunction()

# Links src/<module> into `root` as <module>, leaving out the sub-folders in `except` (modules
# of another floor): a folder that holds one is made real and its entries linked one by one.
function(noru_floor_link root module except)
  set(parts)
  foreach(other ${except})
    string(FIND "${other}" "${module}/" at)
    if(at EQUAL 0)
      list(APPEND parts ${other})
    endif()
  endforeach()
  if(NOT parts)
    # A module in two floors would let an include run up through the lower one's link.
    get_property(owner GLOBAL PROPERTY NORU_FLOOR_OF_${module})
    if(owner)
      message(FATAL_ERROR "Module ${module} is already in ${owner}")
    endif()
    set_property(GLOBAL PROPERTY NORU_FLOOR_OF_${module} ${root})
    get_filename_component(parent ${root}/${module} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${module} ${root}/${module} SYMBOLIC)
    return()
  endif()
  file(MAKE_DIRECTORY ${root}/${module})
  # A new entry of such a folder needs a new link: the glob runs again at every build.
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE
       ${PROJECT_SOURCE_DIR}/src/${module} ${PROJECT_SOURCE_DIR}/src/${module}/*)
  foreach(entry ${entries})
    if(NOT "${module}/${entry}" IN_LIST except)
      noru_floor_link(${root} ${module}/${entry} "${except}")
    endif()
  endforeach()
endfunction()

# noru_floor(<name> ROOT <dir> MODULES <module>... [EXCEPT <module>...] [BELOW <floor>]
#            [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [NO_UNITY])
# One floor of the application: a static library whose modules' <module>.cmake add their
# sources to it. Modules are included as "module/file.h", so src/ cannot be on a floor's path:
# the floor's include root, made at configure time in ${CMAKE_BINARY_DIR}/floors/<dir>/, holds
# a symbolic link per module (src/<module>, its sub-folders under EXCEPT left out). A floor
# sees its own root and, PUBLIC through the floor BELOW it, which it links, the roots of the
# floors below; so an include that runs up a floor does not compile. Test programs see the
# roots of whatever floors they link.
function(noru_floor name)
  cmake_parse_arguments(ARG "NO_UNITY" "ROOT;BELOW" "MODULES;EXCEPT;PUBLIC_DEPS;PRIVATE_DEPS"
                        ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/floors/${ARG_ROOT})
  # The links of modules that moved floors or went away must not stay.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(module ${ARG_MODULES})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${module})
      message(FATAL_ERROR "Floor ${name}: src/${module} is not a folder")
    endif()
    noru_floor_link(${root} ${module} "${ARG_EXCEPT}")
  endforeach()
  set(roots ${root})
  if(ARG_BELOW)
    get_property(below GLOBAL PROPERTY NORU_FLOOR_ROOTS_${ARG_BELOW})
    list(APPEND roots ${below})
  endif()
  set_property(GLOBAL PROPERTY NORU_FLOOR_ROOTS_${name} ${roots})
  set(unity)
  if(ARG_NO_UNITY)
    set(unity NO_UNITY)
  endif()
  noru_library(${name} ${unity} FLOOR ${name} PUBLIC_DEPS ${ARG_BELOW} ${ARG_PUBLIC_DEPS}
               PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  # A module's headers are read through the root's links; their places are the module's.
  target_compile_options(${name} PUBLIC -fmacro-prefix-map=${root}/=src/)
endfunction()

# noru_core_library(<name> ...): a module of core/, whose public headers share core/include/.
function(noru_core_library name)
  noru_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${NORU_CORE_INCLUDE})
endfunction()

# What test programs compile with beyond the libraries' flags:
# - GCC 12 takes std::string's inlined copies in test code for out-of-bounds writes once the
#   standard headers come from a precompiled header, which no longer marks them as system
#   headers; the libraries keep both warnings.
# - In the instrumented tree the libraries keep their optimisation and coverage hooks, for the
#   fuzzers; the test programs' own code is compiled unoptimised and without the hooks, which
#   halves its compile time and leaves every check the sanitizers make.
function(noru_test_options target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  # A test program's own code ships nowhere and runs once per change: in the optimised
  # configurations it compiles at -O1, a quarter less compile time than -O2, while the
  # libraries it tests keep the configuration's optimisation.
  if(NORU_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endif()
  if(NORU_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# The test programs' shared header: the libraries' one and GoogleTest with GoogleMock.
function(noru_use_test_pch target)
  if(NOT TARGET noru_test_pch)
    noru_pch(noru_test_pch
      LINK GTest::gmock GTest::gtest fmt::fmt tl::expected nlohmann_json::nlohmann_json
      HEADERS ${NORU_PCH_STD_HEADERS} <fmt/format.h> <tl/expected.hpp> <nlohmann/json.hpp>
              <gmock/gmock.h> <gtest/gtest.h>)
    noru_test_options(noru_test_pch)
  endif()
  target_link_libraries(${target} PRIVATE fmt::fmt tl::expected nlohmann_json::nlohmann_json)
  target_precompile_headers(${target} REUSE_FROM noru_test_pch)
endfunction()

# noru_test(<name> [NO_UNITY] SOURCES ... DEPS ...): a GoogleTest executable registered with
# CTest.
function(noru_test name)
  if(NOT NORU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  noru_warnings(${name})
  noru_test_options(${name})
  noru_use_test_pch(${name})
  if(NOT ARG_NO_UNITY)
    noru_unity(${name})
  endif()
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
  noru_use_lib_pch(${name})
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
