# The paste dispatcher and its methods.
target_sources(noru_surfaces PRIVATE clipboard/paste.cpp)
noru_test(clipboard_tests
  SOURCES clipboard/tests/paste_test.cpp clipboard/tests/external_script_test.cpp
          clipboard/tests/paste_faults_test.cpp
  DEPS noru_app_testing)
