# Chunking at pauses. The tests run the chunker on scripted probabilities and on the
# in-process detector.
target_sources(noru_base PRIVATE audio_toolkit/chunking/chunker.cpp)
noru_test(chunking_tests
  SOURCES audio_toolkit/chunking/tests/chunker_test.cpp
  DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_speech_signal)
