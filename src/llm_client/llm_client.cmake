# The language-model client: the shared HTTP pieces and wire records, chat completions with the
# reasoning fall-back, the post-processing flow and the provider model list.
target_sources(noru_surfaces PRIVATE llm_client/http_client.cpp llm_client/records.cpp
                                     llm_client/chat_completion.cpp
                                     llm_client/post_processing.cpp llm_client/model_list.cpp)
