# The constructs fixture, translated with its manifest and linked into the
# suite with the lock-step harness of translator_native.
set(native ${CMAKE_CURRENT_LIST_DIR}/../translator_native)
set(PQ_CONSTRUCTS_IMAGE ${CMAKE_BINARY_DIR}/carts/translator/translator_constructs.gb)
add_sm83_cartridge(NAME translator_constructs
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/constructs.s
                   MAKEBIN_FLAGS -yo 2 -yC -yN
                   OUTPUT_DIR ${CMAKE_BINARY_DIR}/carts/translator)
pq_translate_image(TARGET pq_gen_constructs IMAGE ${PQ_CONSTRUCTS_IMAGE}
                   MANIFEST ${CMAKE_CURRENT_LIST_DIR}/constructs.manifest EXPECT ${CMAKE_CURRENT_LIST_DIR}/expect
                   DEPENDS cart_translator_constructs)
target_sources(${exe} PRIVATE $<TARGET_OBJECTS:pq_gen_constructs> ${native}/lockstep.cpp)
target_compile_definitions(${exe} PRIVATE PQ_CONSTRUCTS_IMAGE="${PQ_CONSTRUCTS_IMAGE}")
# The fixture's check data lists exactly the differences it tests.
add_test(NAME translator_constructs.verify
         COMMAND recompiler --image ${PQ_CONSTRUCTS_IMAGE} --manifest ${CMAKE_CURRENT_LIST_DIR}/constructs.manifest
                 --expect ${CMAKE_CURRENT_LIST_DIR}/expect --verify --out ${PQ_GENERATED_ROOT}/verify_constructs)
