# Spoken-language detection: the detector over the engine binding lives with the other
# in-process detectors, which only programs that link a binding carry. Its tests load it
# through the scripted engine.
target_sources(noru_vad_lib PRIVATE language_detection/kelvano_detector.cpp)
noru_test(language_detection_tests
  SOURCES language_detection/tests/kelvano_detector_test.cpp
  DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_gguf_writer)
