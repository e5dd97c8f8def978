target_sources(noru_program PRIVATE entry/entry.cpp)
noru_test(entry_tests SOURCES entry/tests/entry_test.cpp DEPS noru_app_testing)
