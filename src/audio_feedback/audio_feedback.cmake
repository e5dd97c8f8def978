# The feedback cues: cue paths, the output device, WAV decoding and playback through the audio
# host's render stream.
target_sources(noru_surfaces PRIVATE audio_feedback/audio_feedback.cpp audio_feedback/wav_reader.cpp)
target_link_libraries(noru_surfaces PUBLIC zalto_audiohost)
noru_test(audio_feedback_tests
  SOURCES audio_feedback/tests/audio_feedback_test.cpp audio_feedback/tests/wav_reader_test.cpp
  DEPS noru_app_testing noru_speech_signal)
if(TARGET audio_feedback_tests)
  # The cues the program ships, bundled beside it.
  target_compile_definitions(audio_feedback_tests PRIVATE NORU_BUNDLE_DIR="$<TARGET_FILE_DIR:noru>")
  add_dependencies(audio_feedback_tests noru_resources)
endif()
