# The typed export: the IPC surface as data (type descriptions and their registry), derived
# from the field and name tables beside each type.
target_sources(noru_base PRIVATE typed_export/type_description.cpp typed_export/typed_events.cpp)
noru_test(typed_export_tests
  SOURCES typed_export/tests/describe_test.cpp typed_export/tests/typed_events_test.cpp
  DEPS noru_app_testing)
