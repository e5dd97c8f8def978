target_sources(noru_base PRIVATE settings/enums.cpp settings/reading.cpp settings/api_keys.cpp
                                    settings/load.cpp settings/settings_store.cpp
                                    settings/defaults.cpp settings/providers.cpp
                                    settings/json_form.cpp settings/debug_form.cpp
                                    settings/settings_changed.cpp)
noru_test(settings_tests
  SOURCES settings/tests/api_keys_test.cpp
          settings/tests/settings_load_test.cpp
          settings/tests/settings_enums_test.cpp
          settings/tests/settings_store_test.cpp
          settings/tests/settings_reading_test.cpp
          settings/tests/settings_defaults_test.cpp
          settings/tests/settings_json_form_test.cpp
          settings/tests/settings_debug_form_test.cpp
          settings/tests/settings_schema_test.cpp
  DEPS noru_app_testing)
