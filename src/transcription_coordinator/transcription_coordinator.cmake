# The coordinator thread, its channel and the session guard of a dictation.
target_sources(noru_surfaces PRIVATE transcription_coordinator/transcription_coordinator.cpp
                                     transcription_coordinator/session_guard.cpp)
noru_test(transcription_coordinator_tests
  SOURCES transcription_coordinator/tests/coordinator_machine_test.cpp
          transcription_coordinator/tests/coordinator_thread_test.cpp
  DEPS noru_app_testing noru_gguf_writer)
if(TARGET transcription_coordinator_tests)
  # The session guard's unload runs against a worker serving the stand-in engine.
  target_compile_definitions(transcription_coordinator_tests PRIVATE
                             NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
  add_dependencies(transcription_coordinator_tests noru_test_worker)
endif()
