# The transcription worker process (`run_transcribe_worker`). It links no engine binding, so
# the program and the test host take the shipped engine and the test worker the scripted one.
add_library(noru_worker_lib STATIC engine_supervisor/worker/worker.cpp
                                   engine_supervisor/worker/runs.cpp
                                   engine_supervisor/worker/request_reader.cpp
                                   engine_supervisor/worker/worker_log.cpp)
target_link_libraries(noru_worker_lib PUBLIC noru_base kelvano_binding_records)
# Beside the program floor: its root, for the worker's own headers.
get_property(noru_program_roots GLOBAL PROPERTY NORU_FLOOR_ROOTS_noru_program)
target_include_directories(noru_worker_lib PUBLIC ${noru_program_roots})
target_include_directories(noru_worker_lib PRIVATE
                           $<TARGET_PROPERTY:kelvano,INTERFACE_INCLUDE_DIRECTORIES>)
noru_warnings(noru_worker_lib)
