target_sources(noru_app_lib PRIVATE overlay/overlay.cpp overlay/placement.cpp
                                    overlay/mic_level.cpp)
# The key synthesis state the overlay reads the cursor through; the actions module extends it
# and takes it into its own CMake file.
target_sources(noru_app_lib PRIVATE actions/key_synthesis.cpp)
if(NORU_BUILD_TESTS)
  noru_test(overlay_tests NO_UNITY
    SOURCES overlay/tests/mic_level_test.cpp overlay/tests/placement_test.cpp
            overlay/tests/overlay_window_test.cpp overlay/tests/overlay_notice_test.cpp
    DEPS noru_app_testing)
endif()
