# The tray's state and its coalesced sync, the icons (decoded by libpng) and the language names
# (ISO 639 names generated from iso-codes at build time).
target_sources(noru_app_lib PRIVATE tray/tray.cpp tray/tray_icons.cpp tray/language_names.cpp)
find_package(PNG REQUIRED)
target_link_libraries(noru_app_lib PRIVATE PNG::PNG)

set(NORU_ISO_639_3_JSON /usr/share/iso-codes/json/iso_639-3.json CACHE FILEPATH
    "The ISO 639-3 table of iso-codes, for the tray's language names")
if(NOT EXISTS ${NORU_ISO_639_3_JSON})
  message(FATAL_ERROR "The ISO 639-3 table ${NORU_ISO_639_3_JSON} is missing: install Debian's "
                      "iso-codes (scripts/setup-deps does) or set NORU_ISO_639_3_JSON.")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(noru_iso_639_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/tray)
add_custom_command(
  OUTPUT ${noru_iso_639_dir}/iso_639_names.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${noru_iso_639_dir}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/gen_language_names.py
          ${NORU_ISO_639_3_JSON} ${noru_iso_639_dir}/iso_639_names.cpp
  DEPENDS ${NORU_ISO_639_3_JSON} ${PROJECT_SOURCE_DIR}/tools/gen_language_names.py
  COMMENT "ISO 639 language names"
  VERBATIM)
target_sources(noru_app_lib PRIVATE ${noru_iso_639_dir}/iso_639_names.cpp)

if(NORU_BUILD_TESTS)
  noru_test(tray_sync_tests
    SOURCES tray/tests/tray_sync_test.cpp tray/tests/tray_snapshot_test.cpp
            tray/tests/tray_icons_test.cpp tray/tests/language_names_test.cpp
    DEPS noru_app_testing)
  # The icons the program ships, bundled beside it.
  target_compile_definitions(tray_sync_tests PRIVATE NORU_BUNDLE_DIR="$<TARGET_FILE_DIR:noru>")
  add_dependencies(tray_sync_tests noru_resources)
endif()
