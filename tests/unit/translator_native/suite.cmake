# The fixture translated by the seed walk (ordinary regions, native
# branches), linked into the suite.
include(${CMAKE_CURRENT_LIST_DIR}/fixture.cmake)
pq_translate_image(TARGET pq_gen_shapes_seed IMAGE ${PQ_SHAPES_IMAGE} DEPENDS cart_translator_shapes)
target_sources(${exe} PRIVATE $<TARGET_OBJECTS:pq_gen_shapes_seed>)
target_compile_definitions(${exe} PRIVATE PQ_SHAPES_IMAGE="${PQ_SHAPES_IMAGE}")
