# The reliable clipboard hand-over.
target_sources(noru_surfaces PRIVATE paste_tx/paste_tx.cpp)
