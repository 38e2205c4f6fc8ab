# Test cartridges and the stand-in cartridge are SM83 assembly built with
# SDCC's assembler and linker at build time.
#
#   add_sm83_cartridge(NAME <name> SOURCES <file.s>...
#                      [MAKEBIN_FLAGS <flags>...] [OUTPUT_DIR <dir>])
#
# Produces <dir>/<name>.gb (default dir: ${CMAKE_BINARY_DIR}/carts) and a
# target named cart_<name>. MAKEBIN_FLAGS default to a 32 KiB cartridge without
# a controller; the header gets its title from NAME (upper case, at most 11
# characters) unless the flags give -yn themselves.

find_program(SDASGB sdasgb REQUIRED)
find_program(SDLDGB sdldgb REQUIRED)
find_program(MAKEBIN makebin REQUIRED)

function(add_sm83_cartridge)
    cmake_parse_arguments(CART "" "NAME;OUTPUT_DIR" "SOURCES;MAKEBIN_FLAGS;DEPENDS" ${ARGN})
    if(NOT CART_NAME OR NOT CART_SOURCES)
        message(FATAL_ERROR "add_sm83_cartridge: NAME and SOURCES are required")
    endif()
    if(NOT CART_OUTPUT_DIR)
        set(CART_OUTPUT_DIR ${CMAKE_BINARY_DIR}/carts)
    endif()
    set(work ${CMAKE_CURRENT_BINARY_DIR}/sm83_${CART_NAME})
    file(MAKE_DIRECTORY ${work})
    file(MAKE_DIRECTORY ${CART_OUTPUT_DIR})

    set(rels)
    foreach(src ${CART_SOURCES})
        get_filename_component(abs ${src} ABSOLUTE)
        get_filename_component(stem ${src} NAME_WE)
        set(rel ${work}/${stem}.rel)
        add_custom_command(
            OUTPUT ${rel}
            COMMAND ${SDASGB} -plosgff -I${CMAKE_CURRENT_SOURCE_DIR} -o ${rel} ${abs}
            DEPENDS ${abs} ${CART_DEPENDS}
            COMMENT "Assembling ${src}"
            VERBATIM)
        list(APPEND rels ${rel})
    endforeach()

    set(ihx ${work}/${CART_NAME}.ihx)
    add_custom_command(
        OUTPUT ${ihx}
        COMMAND ${SDLDGB} -n -i ${ihx} ${rels}
        DEPENDS ${rels}
        COMMENT "Linking ${CART_NAME}"
        VERBATIM)

    set(flags ${CART_MAKEBIN_FLAGS})
    if(NOT flags)
        set(flags -yo 2)
    endif()
    if(NOT "-yn" IN_LIST flags)
        string(TOUPPER ${CART_NAME} title)
        string(REGEX REPLACE "[^A-Z0-9]" "" title ${title})
        string(SUBSTRING ${title} 0 11 title)
        list(APPEND flags -yn ${title})
    endif()
    set(gb ${CART_OUTPUT_DIR}/${CART_NAME}.gb)
    add_custom_command(
        OUTPUT ${gb}
        COMMAND ${MAKEBIN} -Z ${flags} ${ihx} ${gb}
        DEPENDS ${ihx}
        COMMENT "Building cartridge ${CART_NAME}.gb"
        VERBATIM)
    add_custom_target(cart_${CART_NAME} ALL DEPENDS ${gb})
    set_property(GLOBAL APPEND PROPERTY PQ_CARTRIDGES ${CART_NAME})
endfunction()
