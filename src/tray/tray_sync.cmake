# The tray's state and its coalesced sync, the icons (decoded by libpng) and the language names.
target_sources(noru_app_lib PRIVATE tray/tray.cpp tray/tray_icons.cpp tray/language_names.cpp)
find_package(PNG REQUIRED)
target_link_libraries(noru_app_lib PRIVATE PNG::PNG)

if(NORU_BUILD_TESTS)
  noru_test(tray_sync_tests
    SOURCES tray/tests/tray_sync_test.cpp tray/tests/tray_snapshot_test.cpp
            tray/tests/tray_icons_test.cpp tray/tests/language_names_test.cpp
    DEPS noru_app_testing)
  # The icons the program ships, bundled beside it.
  target_compile_definitions(tray_sync_tests PRIVATE NORU_BUNDLE_DIR="$<TARGET_FILE_DIR:noru>")
  add_dependencies(tray_sync_tests noru_resources)
endif()
