target_sources(noru_dictation PRIVATE signal_handle/second_instance.cpp)
noru_test(signal_handle_tests SOURCES signal_handle/tests/second_instance_test.cpp
          DEPS noru_app_testing)
