# The code-moves fixture, translated with its manifest and linked into the
# suite with the lock-step harness of translator_native.
set(native ${CMAKE_CURRENT_LIST_DIR}/../translator_native)
set(PQ_MOVES_IMAGE ${CMAKE_BINARY_DIR}/carts/translator/translator_moves.gb)
add_sm83_cartridge(NAME translator_moves
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/moves.s
                   MAKEBIN_FLAGS -yo 4 -yt 0x19 -yC -yN
                   OUTPUT_DIR ${CMAKE_BINARY_DIR}/carts/translator)
pq_translate_image(TARGET pq_gen_moves IMAGE ${PQ_MOVES_IMAGE}
                   MANIFEST ${CMAKE_CURRENT_LIST_DIR}/moves.manifest DEPENDS cart_translator_moves)
target_sources(${exe} PRIVATE $<TARGET_OBJECTS:pq_gen_moves> ${native}/lockstep.cpp)
target_compile_definitions(${exe} PRIVATE PQ_MOVES_IMAGE="${PQ_MOVES_IMAGE}")
