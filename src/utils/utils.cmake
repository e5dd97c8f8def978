target_sources(noru_managers PRIVATE utils/utils.cpp)
