# The tray's menu, its rendering and its actions.
target_sources(noru_app_lib PRIVATE tray/tray_menu.cpp tray/tray_render.cpp)

if(NORU_BUILD_TESTS)
  noru_test(tray_menu_tests SOURCES tray/tests/tray_render_test.cpp DEPS noru_app_testing)
endif()
