# The tray's state and its coalesced sync, the icons (decoded by libpng), the language names,
# the menu, its rendering and its actions.
target_sources(noru_surfaces PRIVATE tray/tray.cpp tray/tray_icons.cpp tray/language_names.cpp
                                    tray/tray_menu.cpp tray/tray_render.cpp tray/tray_actions.cpp)
find_package(PNG REQUIRED)
target_link_libraries(noru_surfaces PRIVATE PNG::PNG)
noru_test(tray_tests
  SOURCES tray/tests/tray_sync_test.cpp tray/tests/tray_snapshot_test.cpp
          tray/tests/tray_icons_test.cpp tray/tests/language_names_test.cpp
          tray/tests/tray_render_test.cpp tray/tests/tray_actions_test.cpp
  DEPS noru_app_testing noru_gguf_writer)
noru_unity_groups(tray_tests
  GROUP state tray/tests/tray_sync_test.cpp tray/tests/tray_snapshot_test.cpp
              tray/tests/tray_icons_test.cpp tray/tests/language_names_test.cpp
  GROUP menu tray/tests/tray_render_test.cpp tray/tests/tray_actions_test.cpp)
if(TARGET tray_tests)
  # The icons the program ships, bundled beside it; the unload runs against a worker process
  # serving the stand-in engine.
  target_compile_definitions(tray_tests PRIVATE NORU_BUNDLE_DIR="$<TARGET_FILE_DIR:noru>"
                                                NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
  add_dependencies(tray_tests noru_resources noru_test_worker)
endif()
