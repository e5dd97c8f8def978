target_sources(noru_surfaces PRIVATE tray_i18n/tray_strings.cpp)
noru_test(tray_i18n_tests
  SOURCES tray_i18n/tests/tray_strings_test.cpp tray_i18n/tests/ui_notice_titles_test.cpp
  DEPS noru_app_testing)
if(TARGET tray_i18n_tests)
  # The web UI's locale files are read from the source tree.
  target_compile_definitions(tray_i18n_tests PRIVATE NORU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
