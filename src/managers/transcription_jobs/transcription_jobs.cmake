# The background transcriptions: one job's body, the queue and its worker thread, and the
# import of media files into the history.
target_sources(noru_managers PRIVATE managers/transcription_jobs/transcription_job.cpp
                                    managers/transcription_jobs/background_queue.cpp
                                    managers/transcription_jobs/media_import.cpp)
# The queue runs scripted job bodies; the jobs and the imports run against a worker process
# serving the scripted engine and a temporary history.
noru_test(managers_transcription_jobs_tests
  SOURCES managers/transcription_jobs/tests/background_queue_test.cpp
          managers/transcription_jobs/tests/media_import_test.cpp
          managers/transcription_jobs/tests/transcription_job_test.cpp
  DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_gguf_writer
       noru_speech_signal core_testing)
if(TARGET managers_transcription_jobs_tests)
  add_dependencies(managers_transcription_jobs_tests noru_test_worker)
  target_compile_definitions(managers_transcription_jobs_tests PRIVATE
                             NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
endif()
