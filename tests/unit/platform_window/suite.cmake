# Libraries the window tests load into the program: one cuts its connection
# to the X server at a chosen request (preload/cut_connection.c), one keeps
# SDL from starting (preload/sdl_start_fails.c).
add_library(pq_cut_connection MODULE ${PROJECT_SOURCE_DIR}/tests/unit/platform_window/preload/cut_connection.c)
target_link_libraries(pq_cut_connection PRIVATE X11::X11 ${CMAKE_DL_LIBS})
set_target_properties(pq_cut_connection PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(${exe} pq_cut_connection)
target_compile_definitions(${exe} PRIVATE PQ_CUT_CONNECTION_LIBRARY="$<TARGET_FILE:pq_cut_connection>")
add_library(pq_sdl_start_fails MODULE ${PROJECT_SOURCE_DIR}/tests/unit/platform_window/preload/sdl_start_fails.c)
set_target_properties(pq_sdl_start_fails PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(${exe} pq_sdl_start_fails)
target_compile_definitions(${exe} PRIVATE PQ_SDL_START_FAILS_LIBRARY="$<TARGET_FILE:pq_sdl_start_fails>")
