target_sources(noru_surfaces PRIVATE overlay/overlay.cpp overlay/placement.cpp
                                    overlay/mic_level.cpp)
noru_test(overlay_tests NO_UNITY
  SOURCES overlay/tests/mic_level_test.cpp overlay/tests/placement_test.cpp
          overlay/tests/overlay_window_test.cpp overlay/tests/overlay_notice_test.cpp
  DEPS noru_app_testing)
