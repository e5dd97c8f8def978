# The shortcut actions, the dictation's start, task and stop, its events, the key synthesis
# state the overlay reads the cursor through, and the post-processing step.
target_sources(noru_surfaces PRIVATE actions/key_synthesis.cpp actions/action_map.cpp
                                     actions/post_process.cpp actions/dictation_events.cpp
                                     actions/dictation_start.cpp actions/dictation_task.cpp)
noru_test(actions_tests
  SOURCES actions/tests/action_map_test.cpp actions/tests/dictation_events_test.cpp
          actions/tests/dictation_start_test.cpp actions/tests/dictation_task_test.cpp
          actions/tests/key_synthesis_test.cpp
  DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_gguf_writer noru_speech_signal)
if(TARGET actions_tests)
  # The whole dictation's transcription runs in a worker serving the stand-in engine.
  target_compile_definitions(actions_tests PRIVATE NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
  add_dependencies(actions_tests noru_test_worker)
endif()
