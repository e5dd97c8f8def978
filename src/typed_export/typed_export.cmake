# The typed export: the IPC surface as data (type descriptions and their registry), derived
# from the field and name tables beside each type.
target_sources(noru_base PRIVATE typed_export/type_description.cpp)
noru_test(typed_export_tests
  SOURCES typed_export/tests/describe_test.cpp
  DEPS noru_app_testing)
