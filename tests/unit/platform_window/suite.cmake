# A library the window tests load into the program to cut its connection to
# the X server at a chosen request (preload/cut_connection.c).
add_library(pq_cut_connection MODULE ${PROJECT_SOURCE_DIR}/tests/unit/platform_window/preload/cut_connection.c)
target_link_libraries(pq_cut_connection PRIVATE X11::X11 ${CMAKE_DL_LIBS})
set_target_properties(pq_cut_connection PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(${exe} pq_cut_connection)
target_compile_definitions(${exe} PRIVATE PQ_CUT_CONNECTION_LIBRARY="$<TARGET_FILE:pq_cut_connection>")
