# Start-up: the run, the desktop's core services, the typed IPC surface, the application
# context, the exit signals and the headless one-shot runner.
target_sources(noru_program PRIVATE app/run.cpp app/core_services.cpp
                                    app/typed_surface.cpp app/exit_signals.cpp app/context.cpp
                                    app/headless.cpp)
noru_test(app_tests
  SOURCES app/tests/app_typed_surface_test.cpp app/tests/app_startup_test.cpp
          app/tests/core_services_test.cpp app/tests/headless_test.cpp
  DEPS noru_app_testing noru_gguf_writer)
if(TARGET app_tests)
  # The tray icons the program ships, bundled beside it.
  target_compile_definitions(app_tests PRIVATE NORU_BUNDLE_DIR="$<TARGET_FILE_DIR:noru>")
  add_dependencies(app_tests noru_resources)
endif()
