# The cancellation of whatever a dictation is doing.
target_sources(noru_dictation PRIVATE utils/utils.cpp)
noru_test(utils_tests SOURCES utils/tests/cancel_test.cpp DEPS noru_app_testing noru_gguf_writer)
if(TARGET utils_tests)
  # The model the unload policy unloads is loaded by a worker serving the stand-in engine.
  target_compile_definitions(utils_tests PRIVATE NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
  add_dependencies(utils_tests noru_test_worker)
endif()
