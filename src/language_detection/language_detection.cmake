# Spoken-language detection (language_detection): the detector over the engine binding lives
# with the other in-process detectors, which only programs that link a binding carry. Its
# tests load it through the scripted engine; the run plan's detection runs on fakes.
target_sources(noru_vad_lib PRIVATE language_detection/kelvano_detector.cpp)
if(NORU_BUILD_TESTS)
  noru_test(language_detection_tests
    SOURCES language_detection/tests/kelvano_detector_test.cpp
    DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_gguf_writer)
  noru_test(run_plan_tests
    SOURCES managers/transcription/tests/resolve_run_plan_test.cpp
    DEPS noru_app_testing)
endif()

