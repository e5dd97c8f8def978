# The worker protocol (records, frames, JSON and text forms), the supervisor of the worker
# processes with the device listing, and the engine thread with its worker state.
target_sources(noru_base PRIVATE engine_supervisor/protocol/frames.cpp
                                    engine_supervisor/protocol/tagged.cpp
                                    engine_supervisor/protocol/requests.cpp
                                    engine_supervisor/protocol/replies.cpp
                                    engine_supervisor/protocol/text_forms.cpp
                                    engine_supervisor/supervisor.cpp
                                    engine_supervisor/native_output.cpp
                                    engine_supervisor/worker_state.cpp
                                    engine_supervisor/engine_loop.cpp
                                    engine_supervisor/engine.cpp)
target_link_libraries(noru_base PUBLIC kelvano_binding_records)
# The protocol, the supervisor against a scripted worker peer (fake_worker), and the engine
# thread's command loop against test workers over the scripted engine.
noru_test(engine_supervisor_tests NO_UNITY
  SOURCES engine_supervisor/tests/engine_protocol_requests_test.cpp
          engine_supervisor/tests/engine_protocol_frames_test.cpp
          engine_supervisor/tests/engine_protocol_replies_test.cpp
          engine_supervisor/tests/engine_supervisor_test.cpp
          engine_supervisor/tests/engine_loop_test.cpp
  DEPS noru_app_testing kelvano_binding_scripted noru_gguf_writer nlohmann_json::nlohmann_json)
if(TARGET engine_supervisor_tests)
  target_compile_definitions(engine_supervisor_tests PRIVATE
                             NORU_FAKE_WORKER="$<TARGET_FILE:fake_worker>"
                             NORU_TEST_WORKER="$<TARGET_FILE:noru_test_worker>")
  add_dependencies(engine_supervisor_tests fake_worker noru_test_worker)
endif()
