# The catalog and catalog.json, compiled in: the build writes the document's bytes into a source
# file, again whenever the document changes.
target_sources(noru_base PRIVATE catalog/catalog.cpp)
set(noru_catalog_json ${CMAKE_CURRENT_LIST_DIR}/catalog.json)
set(noru_catalog_cpp ${CMAKE_CURRENT_BINARY_DIR}/catalog/catalog_data.cpp)
add_custom_command(
  OUTPUT ${noru_catalog_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${noru_catalog_json} -DOUTPUT=${noru_catalog_cpp}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  DEPENDS ${noru_catalog_json} ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  COMMENT "Embedding catalog.json"
  VERBATIM)
target_sources(noru_base PRIVATE ${noru_catalog_cpp})
noru_test(catalog_tests SOURCES catalog/tests/catalog_test.cpp DEPS noru_app_testing)
if(TARGET catalog_tests)
  # The generator's test runs tools/gen_catalog.py of the source tree.
  target_compile_definitions(catalog_tests PRIVATE NORU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
