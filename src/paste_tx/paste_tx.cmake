# The reliable clipboard hand-over; its Windows side (paste_tx/windows.cpp) is compiled for
# Windows by scripts/windows-compile-check.
target_sources(noru_surfaces PRIVATE paste_tx/paste_tx.cpp paste_tx/windows.cpp)
noru_test(paste_tx_tests SOURCES paste_tx/tests/paste_tx_test.cpp DEPS noru_app_testing)
