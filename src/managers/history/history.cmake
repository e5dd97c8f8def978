# history.db through SQLite.
find_package(SQLite3 REQUIRED)
target_sources(noru_managers PRIVATE managers/history/sqlite.cpp
                                    managers/history/history_manager.cpp
                                    managers/history/migrations.cpp)
target_link_libraries(noru_managers PRIVATE SQLite::SQLite3)
noru_test(history_tests
  SOURCES managers/history/tests/history_database_test.cpp
          managers/history/tests/history_entries_test.cpp
          managers/history/tests/history_damage_test.cpp
  DEPS noru_app_testing)
if(TARGET history_tests)
  target_compile_definitions(history_tests PRIVATE NORU_SQLITE3_TOOL="sqlite3")
endif()
