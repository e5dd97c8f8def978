# The transcription manager: the chunked transcription, engine start-up and the accelerator
# choices, the run plan and the language status, model load and unload, the idle watcher and
# batch transcription, and the live transcription of a dictation.
target_sources(noru_managers PRIVATE managers/transcription/transcription_error.cpp
                                    managers/transcription/chunked.cpp
                                    managers/transcription/arm64_emulation.cpp
                                    managers/transcription/accelerators.cpp
                                    managers/transcription/run_plan.cpp
                                    managers/transcription/language_status.cpp
                                    managers/transcription/batch.cpp
                                    managers/transcription/live_tap.cpp
                                    managers/transcription/live_chunked.cpp
                                    managers/transcription/live_transcription.cpp
                                    managers/transcription/transcription_manager.cpp)
# The chunked transcription runs on the in-process detector, the manager against a worker
# process serving the scripted engine.
noru_test(managers_transcription_tests
  SOURCES managers/transcription/tests/chunked_test.cpp
          managers/transcription/tests/accelerators_test.cpp
          managers/transcription/tests/run_plan_test.cpp
          managers/transcription/tests/language_status_test.cpp
          managers/transcription/tests/resolve_run_plan_test.cpp
          managers/transcription/tests/batch_test.cpp
          managers/transcription/tests/transcription_manager_test.cpp
          managers/transcription/tests/live_transcription_test.cpp
  DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_gguf_writer
       noru_speech_signal core_testing nlohmann_json::nlohmann_json)
noru_unity_groups(managers_transcription_tests
  GROUP startup managers/transcription/tests/accelerators_test.cpp
                managers/transcription/tests/run_plan_test.cpp
                managers/transcription/tests/language_status_test.cpp
  GROUP manager managers/transcription/tests/batch_test.cpp
                managers/transcription/tests/transcription_manager_test.cpp
                managers/transcription/tests/live_transcription_test.cpp)
if(TARGET managers_transcription_tests)
  add_dependencies(managers_transcription_tests noru_test_worker)
  target_compile_definitions(managers_transcription_tests PRIVATE
                             NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
endif()
