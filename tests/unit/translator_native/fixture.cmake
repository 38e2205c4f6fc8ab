# The lock-step fixture image, built once for the suites that translate it.
set(PQ_SHAPES_IMAGE ${CMAKE_BINARY_DIR}/carts/translator/translator_shapes.gb)
if(NOT TARGET cart_translator_shapes)
    add_sm83_cartridge(NAME translator_shapes
                       SOURCES ${CMAKE_CURRENT_LIST_DIR}/shapes.s
                       MAKEBIN_FLAGS -yo 4 -ya 1 -yt 0x1A -yC -yN
                       OUTPUT_DIR ${CMAKE_BINARY_DIR}/carts/translator)
endif()
