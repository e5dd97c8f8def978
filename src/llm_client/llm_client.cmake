# The language-model client: the shared HTTP pieces and wire records, chat completions with the
# reasoning fall-back, the post-processing flow and the provider model list.
target_sources(noru_surfaces PRIVATE llm_client/http_client.cpp llm_client/records.cpp
                                     llm_client/chat_completion.cpp
                                     llm_client/post_processing.cpp llm_client/model_list.cpp)
# The post-processing step's tests live here too: the actions have no test program of their own.
noru_test(llm_client_tests
  SOURCES llm_client/tests/records_test.cpp llm_client/tests/http_client_test.cpp
          llm_client/tests/chat_completion_test.cpp llm_client/tests/post_processing_test.cpp
          llm_client/tests/model_list_test.cpp llm_client/tests/post_process_step_test.cpp
  DEPS noru_app_testing core_testing_http)
