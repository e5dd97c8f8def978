# The shortcut actions, the dictation's start, task and stop, its events, the key synthesis
# state the overlay reads the cursor through, and the post-processing step.
target_sources(noru_surfaces PRIVATE actions/key_synthesis.cpp actions/action_map.cpp
                                     actions/post_process.cpp actions/dictation_events.cpp
                                     actions/dictation_start.cpp actions/dictation_task.cpp)
