# The translator's own tests link its library.
target_link_libraries(${exe} PRIVATE pq_recompiler)
