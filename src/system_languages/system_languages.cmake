target_sources(noru_base PRIVATE system_languages/language_code.cpp
                                    system_languages/system_languages.cpp
                                    system_languages/script_for_locale.cpp)
# The ISO 639 tables (system_languages/iso_639.h), generated from Debian's iso-codes.
set(NORU_ISO_639_3_JSON /usr/share/iso-codes/json/iso_639-3.json CACHE FILEPATH
    "The ISO 639-3 table of iso-codes")
if(NOT EXISTS ${NORU_ISO_639_3_JSON})
  message(FATAL_ERROR "The ISO 639-3 table ${NORU_ISO_639_3_JSON} is missing: install Debian's "
                      "iso-codes (scripts/setup-deps does) or set NORU_ISO_639_3_JSON.")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(noru_iso_639_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/system_languages)
add_custom_command(
  OUTPUT ${noru_iso_639_dir}/iso_639.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${noru_iso_639_dir}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/gen_iso_639.py
          ${NORU_ISO_639_3_JSON} ${noru_iso_639_dir}/iso_639.cpp
  DEPENDS ${NORU_ISO_639_3_JSON} ${PROJECT_SOURCE_DIR}/tools/gen_iso_639.py
  COMMENT "ISO 639 tables"
  VERBATIM)
target_sources(noru_base PRIVATE ${noru_iso_639_dir}/iso_639.cpp)
noru_test(system_languages_tests
  SOURCES system_languages/tests/language_code_test.cpp
          system_languages/tests/system_languages_test.cpp
          system_languages/tests/script_for_locale_test.cpp
  DEPS noru_app_testing)
