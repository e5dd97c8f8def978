# The voice-activity detectors. Like the worker, the detectors over the engine (noru_vad_lib)
# link no engine binding: the program and the test host take the shipped engine, the tests the
# scripted one.
target_sources(noru_base PRIVATE audio_toolkit/vad/vad.cpp)
add_library(noru_vad_lib STATIC audio_toolkit/vad/earshot_vad.cpp
                                audio_toolkit/vad/silero_vad.cpp
                                audio_toolkit/vad/smoothed_vad.cpp
                                audio_toolkit/vad/vad_backend.cpp
                                audio_toolkit/vad/in_process_engine.cpp)
target_link_libraries(noru_vad_lib PUBLIC noru_base kelvano_binding_records)
target_include_directories(noru_vad_lib PUBLIC
                           $<TARGET_PROPERTY:kelvano,INTERFACE_INCLUDE_DIRECTORIES>)
noru_warnings(noru_vad_lib)
noru_test(vad_tests NO_UNITY
  SOURCES audio_toolkit/vad/tests/smoothed_vad_test.cpp
          audio_toolkit/vad/tests/earshot_vad_test.cpp
          audio_toolkit/vad/tests/silero_vad_test.cpp
  DEPS noru_vad_lib kelvano_binding_scripted noru_app_testing noru_gguf_writer
       noru_speech_signal nlohmann_json::nlohmann_json)
