# The model registry: the records and their JSON, the catalog's offered models, the GGUF
# metadata reader, the hub cache and its client, discovery, the retired models, the downloads
# (cancellation, progress, SHA-256 through OpenSSL, resumable transfers over core_http),
# deletion and the model manager.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_sources(noru_managers PRIVATE managers/model/model_info.cpp
                                    managers/model/catalog_info.cpp
                                    managers/model/hub_cache.cpp
                                    managers/model/retired_models.cpp
                                    managers/model/discovery.cpp
                                    managers/model/cancellation.cpp
                                    managers/model/progress.cpp
                                    managers/model/download/verify.cpp
                                    managers/model/download/resumable.cpp
                                    managers/model/hub/hub_client.cpp
                                    managers/model/model_state.cpp
                                    managers/model/transcription_control.cpp
                                    managers/model/deletion.cpp
                                    managers/model/model_manager.cpp
                                    managers/model/model_selection.cpp
                                    managers/model/model_download.cpp)
target_link_libraries(noru_managers PUBLIC core_http PRIVATE OpenSSL::Crypto)
# The GGUF reader is a target of its own: it reads outside input and is fuzzed alone.
noru_library(noru_model_gguf FLOOR noru_managers
  SOURCES managers/model/gguf.cpp
  PRIVATE_DEPS core_files core_utf)
target_link_libraries(noru_managers PUBLIC noru_model_gguf)

noru_test(managers_model_tests
  SOURCES managers/model/tests/model_info_test.cpp
          managers/model/tests/catalog_info_test.cpp
          managers/model/tests/gguf_test.cpp
          managers/model/tests/hub_cache_test.cpp
          managers/model/tests/cancellation_test.cpp
          managers/model/tests/progress_test.cpp
          managers/model/tests/verify_test.cpp
          managers/model/tests/model_state_test.cpp
          managers/model/tests/transcription_control_test.cpp
          managers/model/tests/deletion_test.cpp
          managers/model/tests/model_manager_test.cpp
          managers/model/tests/resumable_test.cpp
          managers/model/hub/tests/hub_client_test.cpp
          managers/model/tests/model_attack_test.cpp
          managers/model/tests/model_download_test.cpp
  DEPS noru_app_testing noru_gguf_writer core_testing_http)
noru_unity_groups(managers_model_tests
  GROUP info managers/model/tests/model_info_test.cpp managers/model/tests/catalog_info_test.cpp
             managers/model/tests/gguf_test.cpp managers/model/tests/hub_cache_test.cpp
  GROUP download managers/model/tests/cancellation_test.cpp managers/model/tests/progress_test.cpp
                 managers/model/tests/verify_test.cpp managers/model/tests/model_state_test.cpp
                 managers/model/tests/transcription_control_test.cpp)

if(NORU_BUILD_TESTS)
  # The reader against an independent GGUF parser, and discovery and deletion on a hub cache
  # written by an independent client (both from the web project's dev dependencies), the
  # latter downloading from the loopback hub.
  add_executable(gguf_metadata_dump managers/model/tests/gguf_metadata_dump.cpp)
  target_link_libraries(gguf_metadata_dump PRIVATE noru_model_gguf core_json)
  noru_warnings(gguf_metadata_dump)
  add_executable(hub_cache_crosscheck managers/model/tests/hub_cache_crosscheck.cpp)
  target_link_libraries(hub_cache_crosscheck PRIVATE noru_managers noru_gguf_writer
                                                     core_testing_http core_process)
  noru_warnings(hub_cache_crosscheck)
  find_program(NORU_NODE node)
  if(NORU_NODE)
    add_test(NAME gguf_metadata_crosscheck
             COMMAND ${NORU_NODE} ${PROJECT_SOURCE_DIR}/tests/node/gguf_crosscheck.mjs
                     $<TARGET_FILE:gguf_writer> $<TARGET_FILE:gguf_metadata_dump>
                     ${CMAKE_CURRENT_BINARY_DIR}/gguf_crosscheck)
    add_test(NAME hub_cache_crosscheck
             COMMAND hub_cache_crosscheck ${NORU_NODE}
                     ${PROJECT_SOURCE_DIR}/tests/node/hub_cache_crosscheck.mjs
                     ${CMAKE_CURRENT_BINARY_DIR}/hub_cache_crosscheck_work)
    set_tests_properties(gguf_metadata_crosscheck hub_cache_crosscheck
                         PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  endif()
endif()
