# The key synthesis state the overlay reads the cursor through.
target_sources(noru_surfaces PRIVATE actions/key_synthesis.cpp)
