target_sources(noru_base PRIVATE folders/folders.cpp)
noru_test(folders_tests SOURCES folders/tests/folders_test.cpp DEPS noru_app_testing)
