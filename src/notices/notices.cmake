target_sources(noru_base PRIVATE notices/notice.cpp notices/notice_store.cpp)
noru_test(notices_tests
  SOURCES notices/tests/notice_test.cpp notices/tests/notice_store_test.cpp
  DEPS noru_app_testing)
