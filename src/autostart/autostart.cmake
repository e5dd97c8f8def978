target_sources(noru_surfaces PRIVATE autostart/autostart.cpp)
noru_test(autostart_tests SOURCES autostart/tests/autostart_setting_test.cpp
          DEPS noru_app_testing)
