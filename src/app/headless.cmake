# The headless one-shot runner, and the RIFF WAVE header reader that it shares with the cue
# decoder.
target_sources(noru_app_lib PRIVATE app/headless.cpp audio_toolkit/audio/wav_header.cpp)
if(NORU_BUILD_TESTS)
  noru_test(headless_tests SOURCES app/tests/headless_test.cpp DEPS noru_app_testing)
endif()
