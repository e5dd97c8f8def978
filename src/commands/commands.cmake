# The dispatcher and the commands, by topic.
target_sources(noru_commands PRIVATE commands/dispatcher.cpp
                                    commands/settings_commands.cpp
                                    commands/setting_side_effects.cpp
                                    commands/shortcut_commands.cpp
                                    commands/provider_commands.cpp
                                    commands/prompt_commands.cpp
                                    commands/audio_commands.cpp
                                    commands/audio_services.cpp
                                    commands/permission_commands.cpp
                                    commands/history_commands.cpp
                                    commands/job_commands.cpp
                                    commands/model_commands.cpp
                                    commands/action_commands.cpp
                                    commands/app_level_commands.cpp
                                    commands/command_table.cpp)
noru_test(commands_tests NO_UNITY
  SOURCES commands/tests/settings_commands_test.cpp
          commands/tests/setting_side_effects_test.cpp
          commands/tests/provider_prompt_commands_test.cpp
          commands/tests/dispatcher_test.cpp
          commands/tests/audio_commands_test.cpp
          commands/tests/permission_commands_test.cpp
          commands/tests/history_commands_test.cpp
          commands/tests/job_commands_test.cpp
          commands/tests/model_commands_test.cpp
          commands/tests/action_commands_test.cpp
          commands/tests/app_level_commands_test.cpp
          commands/tests/command_table_test.cpp
          commands/tests/command_decoding_test.cpp
          commands/tests/exported_records_test.cpp
  DEPS noru_app_testing core_testing_http noru_vad_lib kelvano_binding_scripted noru_gguf_writer
       noru_speech_signal)
if(TARGET commands_tests)
  # The model unload runs against a worker serving the stand-in engine.
  add_dependencies(commands_tests noru_test_worker)
  target_compile_definitions(commands_tests PRIVATE NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
endif()
