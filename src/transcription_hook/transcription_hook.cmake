# The user's transcription hook program.
target_sources(noru_surfaces PRIVATE transcription_hook/transcription_hook.cpp)
noru_test(transcription_hook_tests
  SOURCES transcription_hook/tests/transcription_hook_test.cpp
  DEPS noru_app_testing)
