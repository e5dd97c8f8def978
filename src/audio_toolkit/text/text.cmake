# The transcript text and language code: filler words over PCRE2, custom words, the edit
# distance, the pipeline's fixed texts and patterns, transcript finishing, the language policy
# and the ISO 639 look-ups. The text language identifier is CLD2 with its full tables, linked
# first so they take the place of the default ones, which lack several of the languages the
# clean-up may assume.
pkg_check_modules(NORU_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_sources(noru_base PRIVATE audio_toolkit/text/text_regex.cpp
                                 audio_toolkit/text/filler_words.cpp
                                 audio_toolkit/text/custom_words.cpp
                                 audio_toolkit/text/pipeline_texts.cpp
                                 audio_toolkit/text/language_policy.cpp
                                 audio_toolkit/text/text_language.cpp
                                 audio_toolkit/text/iso639.cpp
                                 audio_toolkit/text/cld2_identifier.cpp
                                 audio_toolkit/text/transcript_finishing.cpp
                                 audio_toolkit/text/edit_distance.cpp)
target_link_libraries(noru_base PRIVATE PkgConfig::NORU_PCRE2
                                PUBLIC "-Wl,--no-as-needed -lcld2_full -lcld2")
noru_test(audio_text_tests
  SOURCES audio_toolkit/text/tests/language_policy_test.cpp
          audio_toolkit/text/tests/text_language_test.cpp
          audio_toolkit/text/tests/transcript_finishing_test.cpp
          audio_toolkit/text/tests/edit_distance_test.cpp
          audio_toolkit/text/tests/filler_words_test.cpp
          audio_toolkit/text/tests/custom_words_test.cpp
          audio_toolkit/text/tests/pipeline_texts_test.cpp
  DEPS noru_app_testing core_testing)
noru_unity_groups(audio_text_tests
  GROUP clean_up audio_toolkit/text/tests/filler_words_test.cpp
                 audio_toolkit/text/tests/custom_words_test.cpp
                 audio_toolkit/text/tests/pipeline_texts_test.cpp)
