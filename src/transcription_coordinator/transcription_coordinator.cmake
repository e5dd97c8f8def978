# The coordinator thread, its channel and the session guard of a dictation.
target_sources(noru_surfaces PRIVATE transcription_coordinator/transcription_coordinator.cpp
                                     transcription_coordinator/session_guard.cpp)
noru_test(transcription_coordinator_tests
  SOURCES transcription_coordinator/tests/coordinator_machine_test.cpp
          transcription_coordinator/tests/coordinator_thread_test.cpp
  DEPS noru_app_testing)
