# Start-up: the run, the typed IPC surface, the application context, the exit signals and the
# headless one-shot runner.
target_sources(noru_program PRIVATE app/run.cpp app/event_registry.cpp app/typed_surface.cpp
                                    app/exit_signals.cpp app/context.cpp app/headless.cpp)
noru_test(app_tests
  SOURCES app/tests/app_typed_surface_test.cpp app/tests/app_startup_test.cpp
          app/tests/headless_test.cpp
  DEPS noru_app_testing)
