target_sources(noru_base PRIVATE cli/cli.cpp)
noru_test(cli_tests SOURCES cli/tests/cli_test.cpp DEPS noru_app_testing)
