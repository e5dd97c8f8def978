# The handler, the global-shortcut and zalto-keys back ends, the choice between them, key
# recording and the secure-input status.
target_sources(noru_dictation PRIVATE shortcut/handler.cpp shortcut/global_shortcut.cpp
                                    shortcut/zalto_keys.cpp shortcut/shortcut.cpp
                                    shortcut/binding_change.cpp shortcut/backend_switch.cpp
                                    shortcut/key_recording.cpp shortcut/commands.cpp)
target_link_libraries(noru_dictation PUBLIC zalto_keys)
noru_test(shortcut_tests
  SOURCES shortcut/tests/shortcut_test.cpp shortcut/tests/binding_change_test.cpp
          shortcut/tests/key_recording_test.cpp shortcut/tests/commands_test.cpp
  DEPS noru_app_testing)
