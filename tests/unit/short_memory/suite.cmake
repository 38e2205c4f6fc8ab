# The short-memory tests replace the allocator of their own program
# (failing_allocator.cpp) and run the program's own code: the front end's
# slots and the run loops' end, and build/pebblequest itself.
target_link_libraries(${exe} PRIVATE pq_app pq_platform pq_imgui_backends)
add_dependencies(${exe} pebblequest)
get_property(app_definitions GLOBAL PROPERTY PQ_TEST_DEFINITIONS_app)
target_compile_definitions(${exe} PRIVATE ${app_definitions})
