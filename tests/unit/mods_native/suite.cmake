# A small cartridge, translated and linked into the suite, so that one
# program runs its bytes both as translated code and in the interpreter.
set(PQ_MODS_OVERLAY_IMAGE ${CMAKE_BINARY_DIR}/carts/mods/mods_overlay.gb)
add_sm83_cartridge(NAME mods_overlay
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay.s
                   MAKEBIN_FLAGS -yo 2 -yt 0x00 -yN
                   OUTPUT_DIR ${CMAKE_BINARY_DIR}/carts/mods)
pq_translate_image(TARGET pq_gen_mods_overlay IMAGE ${PQ_MODS_OVERLAY_IMAGE} DEPENDS cart_mods_overlay)
target_sources(${exe} PRIVATE $<TARGET_OBJECTS:pq_gen_mods_overlay>)
target_compile_definitions(${exe} PRIVATE PQ_MODS_OVERLAY_IMAGE="${PQ_MODS_OVERLAY_IMAGE}")
