# The application's Windows calls, compiled whole by scripts/windows-compile-check: the
# microphone consent store and the privacy page, the display settings in the registry, the
# cursor position, the overlay window's placement, the processes' integrity levels, synthetic
# key input and the system's error texts. A library below the floors, with an include root of
# its own like theirs (noru_floor): it links only the Windows layer and the small core targets,
# and the modules call it through plain functions.
noru_floor(noru_windows ROOT windows MODULES windows
  PUBLIC_DEPS win32 core_error core_log core_utf core_format
  PRIVATE_DEPS zalto_system_text)
target_sources(noru_windows PRIVATE windows/microphone_privacy.cpp windows/system_settings.cpp
                                    windows/cursor.cpp windows/window_placement.cpp
                                    windows/integrity.cpp windows/key_input.cpp
                                    windows/windows_error.cpp)
noru_test(windows_tests
  SOURCES windows/tests/microphone_privacy_test.cpp windows/tests/integrity_test.cpp
          windows/tests/key_input_test.cpp
  DEPS noru_windows core_testing)
