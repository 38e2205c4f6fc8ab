# The fixture translated as mega regions through a manifest; the lock-step
# test of translator_native runs against this translation too.
set(native ${CMAKE_CURRENT_LIST_DIR}/../translator_native)
include(${native}/fixture.cmake)
# Without sibling-call optimization a nested stub call costs native stack
# whatever the compiler would make of it, as the stack test needs.
pq_translate_image(TARGET pq_gen_shapes_mega IMAGE ${PQ_SHAPES_IMAGE}
                   MANIFEST ${CMAKE_CURRENT_LIST_DIR}/mega.manifest EXPECT ${CMAKE_CURRENT_LIST_DIR}/expect
                   DEPENDS cart_translator_shapes
                   COMPILE_OPTIONS -fno-optimize-sibling-calls)
target_sources(${exe} PRIVATE $<TARGET_OBJECTS:pq_gen_shapes_mega>
               ${native}/lockstep.cpp ${native}/lockstep_test.cpp)
target_compile_definitions(${exe} PRIVATE PQ_SHAPES_IMAGE="${PQ_SHAPES_IMAGE}")
# The fixture's check data lists exactly the differences it tests.
add_test(NAME translator_mega.verify
         COMMAND recompiler --image ${PQ_SHAPES_IMAGE} --manifest ${CMAKE_CURRENT_LIST_DIR}/mega.manifest
                 --expect ${CMAKE_CURRENT_LIST_DIR}/expect --verify --out ${PQ_GENERATED_ROOT}/verify_mega)
