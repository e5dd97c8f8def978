# The recorder sink and its level meter (FFTW for the meter's transform, planned under the
# capture library's planner lock), the WAV writer and the RIFF WAVE header reader.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NORU_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_sources(noru_base PRIVATE audio_toolkit/audio/visualizer/spectrum.cpp
                                    audio_toolkit/audio/sink/recorder_sink.cpp
                                    audio_toolkit/audio/utils.cpp
                                    audio_toolkit/audio/wav_header.cpp)
target_link_libraries(noru_base PUBLIC zalto_recorder PRIVATE PkgConfig::NORU_FFTW3F)

# Media-file decoding (decode/): containers and codecs by libavformat and libavcodec, Opus by
# libopus, the rate conversion by the capture library's FFT converter. A target of its own: it
# reads outside input and is fuzzed alone.
pkg_check_modules(NORU_MEDIA REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil opus)
noru_library(noru_audio_decode FLOOR noru_base
  SOURCES audio_toolkit/audio/decode/decode.cpp
  PUBLIC_DEPS core_error
  PRIVATE_DEPS core_files core_log zalto_recorder PkgConfig::NORU_MEDIA)
target_link_libraries(noru_base PUBLIC noru_audio_decode)

noru_test(audio_toolkit_audio_tests
  SOURCES audio_toolkit/audio/sink/tests/recorder_sink_test.cpp
          audio_toolkit/audio/visualizer/tests/spectrum_test.cpp
          audio_toolkit/audio/decode/tests/decode_test.cpp
          audio_toolkit/audio/tests/utils_test.cpp
          audio_toolkit/audio/tests/pipeline_audio_test.cpp
  DEPS noru_app_testing noru_audio_decode zalto_recorder core_env core_process core_testing)
