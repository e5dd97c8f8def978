# The main window: its options, showing it, its window events and the browser's accelerators.
target_sources(noru_surfaces PRIVATE main_window/main_window.cpp)
noru_test(main_window_tests SOURCES main_window/tests/main_window_test.cpp DEPS noru_app_testing)
