# The cancellation of whatever a dictation is doing.
target_sources(noru_dictation PRIVATE utils/utils.cpp)
noru_test(utils_tests SOURCES utils/tests/cancel_test.cpp DEPS noru_app_testing)
