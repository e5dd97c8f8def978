target_sources(noru_surfaces PRIVATE tray_i18n/tray_strings.cpp)
noru_test(tray_i18n_tests
  SOURCES tray_i18n/tests/tray_strings_test.cpp
  DEPS noru_app_testing)
