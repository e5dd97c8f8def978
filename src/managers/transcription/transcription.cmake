# The transcription manager: the transcript clean-up (filler words over PCRE2, Chinese script
# over OpenCC's tables, custom words, the pipeline's fixed texts and patterns), the chunked
# transcription, engine start-up and the accelerator choices, the run plan, transcript finishing
# and the language policy, model load and unload, the idle watcher and batch transcription.
# The text language identifier is CLD2 with its full tables, linked first so they take the
# place of the default ones, which lack several of the languages the clean-up may assume.
pkg_check_modules(NORU_TEXTFIX REQUIRED IMPORTED_TARGET libpcre2-8 opencc)
target_sources(noru_managers PRIVATE managers/transcription/text_regex.cpp
                                    managers/transcription/filler_words.cpp
                                    managers/transcription/chinese_script.cpp
                                    managers/transcription/custom_words.cpp
                                    managers/transcription/pipeline_texts.cpp
                                    managers/transcription/transcription_error.cpp
                                    managers/transcription/chunked.cpp
                                    managers/transcription/arm64_emulation.cpp
                                    managers/transcription/accelerators.cpp
                                    managers/transcription/run_plan.cpp
                                    managers/transcription/language_policy.cpp
                                    managers/transcription/text_language.cpp
                                    managers/transcription/iso639.cpp
                                    managers/transcription/cld2_identifier.cpp
                                    managers/transcription/transcript_finishing.cpp
                                    managers/transcription/edit_distance.cpp
                                    managers/transcription/batch.cpp
                                    managers/transcription/live_tap.cpp
                                    managers/transcription/transcription_manager.cpp)
target_link_libraries(noru_managers PRIVATE PkgConfig::NORU_TEXTFIX
                                   PUBLIC "-Wl,--no-as-needed -lcld2_full -lcld2")
# The chunked transcription runs on the in-process detector, the manager against a worker
# process serving the scripted engine.
noru_test(managers_transcription_tests NO_UNITY
  SOURCES managers/transcription/tests/filler_words_test.cpp
          managers/transcription/tests/chinese_script_test.cpp
          managers/transcription/tests/custom_words_test.cpp
          managers/transcription/tests/pipeline_texts_test.cpp
          managers/transcription/tests/chunked_test.cpp
          managers/transcription/tests/accelerators_test.cpp
          managers/transcription/tests/run_plan_test.cpp
          managers/transcription/tests/resolve_run_plan_test.cpp
          managers/transcription/tests/language_policy_test.cpp
          managers/transcription/tests/text_language_test.cpp
          managers/transcription/tests/transcript_finishing_test.cpp
          managers/transcription/tests/edit_distance_test.cpp
          managers/transcription/tests/batch_test.cpp
          managers/transcription/tests/transcription_manager_test.cpp
  DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_gguf_writer
       noru_speech_signal core_testing nlohmann_json::nlohmann_json)
if(TARGET managers_transcription_tests)
  add_dependencies(managers_transcription_tests noru_test_worker)
  target_compile_definitions(managers_transcription_tests PRIVATE
                             NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
endif()
