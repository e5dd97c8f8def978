target_sources(noru_base PRIVATE logging/logging.cpp)
noru_test(logging_tests SOURCES logging/tests/logging_test.cpp DEPS noru_app_testing)
