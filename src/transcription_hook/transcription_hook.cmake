# The user's transcription hook program.
target_sources(noru_surfaces PRIVATE transcription_hook/transcription_hook.cpp)
