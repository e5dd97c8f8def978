# The tray's menu, its rendering and its actions.
target_sources(noru_app_lib PRIVATE tray/tray_menu.cpp tray/tray_render.cpp tray/tray_actions.cpp)

if(NORU_BUILD_TESTS)
  noru_test(tray_menu_tests
    SOURCES tray/tests/tray_render_test.cpp tray/tests/tray_actions_test.cpp
    DEPS noru_app_testing noru_gguf_writer)
  # The unload runs against a worker process serving the stand-in engine.
  add_dependencies(tray_menu_tests noru_test_worker)
  target_compile_definitions(tray_menu_tests PRIVATE
                             NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
endif()
