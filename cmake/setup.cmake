# The top-level set-up: the root includes it, and so does each library configured on its own
# (`cmake -S zalto-recorder`), so that a library's users need not take the application.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

get_filename_component(NORU_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(NORU_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")
option(NORU_FUZZ "Also build the libFuzzer targets; the libraries get their coverage hooks (clang)" OFF)
option(NORU_BUILD_TESTS "Build the unit and integration tests" ON)
option(NORU_BUILD_BENCH "Build the benchmarks" ON)
option(NORU_WERROR "Treat warnings as errors (on in the Makefile's builds and CI)" OFF)

# The fuzzers and the sanitizer tests share one instrumented tree: its libraries carry the
# fuzzer's coverage hooks, which the sanitizer runtime answers in a test program, and only
# the fuzz targets link libFuzzer itself.
if(NORU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NORU_FUZZ needs clang (configure with CXX=clang++-14)")
  endif()
  if(NOT NORU_SANITIZE)
    set(NORU_SANITIZE address,undefined)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# Source paths as the tree names them, whatever the folder of the clone: the exported type
# descriptions name their declarations' places.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(NORU_SANITIZE)
  add_compile_options(-fsanitize=${NORU_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NORU_SANITIZE})
endif()
# A compiler cache, when one is installed, in its own folder outside the clone (~/.cache/ccache):
# a machine that has just built the same sources reuses the compiles. It can reuse compiles that
# read a precompiled header only if it leaves their macros and times to the header's check.
option(NORU_CCACHE "Compile through ccache when it is installed" ON)
if(NORU_CCACHE)
  find_program(NORU_CCACHE_PROGRAM ccache)
  if(NORU_CCACHE_PROGRAM)
    set(noru_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${NORU_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${noru_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${noru_launcher})
  endif()
endif()
# lld links the many test programs several times faster than the default linker.
option(NORU_LLD "Link with lld when it is installed" ON)
if(NORU_LLD)
  find_program(NORU_LD_LLD ld.lld)
  if(NORU_LD_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(Threads REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)

include(${CMAKE_CURRENT_LIST_DIR}/noru.cmake)

if(NORU_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(NORU_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# noru_add_folders(<folder>...): the repository's folders (relative to its root) that a library
# configured on its own links, in dependency order, each added once. Their own tests and
# benchmarks are left out: each folder builds those when it is configured itself.
function(noru_add_folders)
  set(NORU_BUILD_TESTS OFF)
  set(NORU_BUILD_BENCH OFF)
  foreach(folder ${ARGN})
    get_property(added GLOBAL PROPERTY NORU_ADDED_FOLDERS)
    if(NOT folder IN_LIST added)
      set_property(GLOBAL APPEND PROPERTY NORU_ADDED_FOLDERS ${folder})
      add_subdirectory(${NORU_ROOT}/${folder} ${CMAKE_BINARY_DIR}/linked/${folder})
    endif()
  endforeach()
endfunction()
