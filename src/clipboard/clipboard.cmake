# The paste dispatcher and its methods.
target_sources(noru_surfaces PRIVATE clipboard/paste.cpp)
