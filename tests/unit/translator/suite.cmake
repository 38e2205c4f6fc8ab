# The translator's own tests link its library.
target_link_libraries(${exe} PRIVATE pq_recompiler)
# The command-line test runs build/recompiler.
add_dependencies(${exe} recompiler)
