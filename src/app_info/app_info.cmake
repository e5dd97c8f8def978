# The version and the main window's label (app_info/app_info.h), generated from project() in
# the root CMakeLists.txt.
configure_file(app_info/app_info.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/app_info/app_info.h
               @ONLY)
target_include_directories(noru_base PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
