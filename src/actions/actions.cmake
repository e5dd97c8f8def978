# The key synthesis state the overlay reads the cursor through, and the shortcut actions.
target_sources(noru_surfaces PRIVATE actions/key_synthesis.cpp actions/action_map.cpp
                                     actions/post_process.cpp actions/dictation_events.cpp)
