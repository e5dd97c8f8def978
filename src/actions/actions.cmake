# The key synthesis state the overlay reads the cursor through, and the shortcut actions.
target_sources(noru_surfaces PRIVATE actions/key_synthesis.cpp actions/action_map.cpp
                                     actions/post_process.cpp actions/dictation_events.cpp)
noru_test(actions_tests SOURCES actions/tests/key_synthesis_test.cpp DEPS noru_app_testing)
