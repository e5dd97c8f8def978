# Chinese script conversion over OpenCC's tables.
pkg_check_modules(NORU_OPENCC REQUIRED IMPORTED_TARGET opencc)
target_sources(noru_base PRIVATE chinese_script/chinese_script.cpp)
target_link_libraries(noru_base PRIVATE PkgConfig::NORU_OPENCC)
noru_test(chinese_script_tests SOURCES chinese_script/tests/chinese_script_test.cpp
  DEPS noru_app_testing core_testing)
