# The recording manager over the capture library.
target_sources(noru_managers PRIVATE managers/audio/audio_recording_manager.cpp managers/audio/capture.cpp
                                    managers/audio/stream.cpp
                                    managers/audio/vad_slot.cpp managers/audio/recording.cpp
                                    managers/audio/selection.cpp)
target_link_libraries(noru_managers PUBLIC zalto_recorder)
noru_test(managers_audio_tests
  SOURCES managers/audio/tests/audio_recording_manager_test.cpp
          managers/audio/tests/recording_test.cpp
  DEPS noru_app_testing)
