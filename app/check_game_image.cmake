# Checks that a file is the Pebblequest game image before the build embeds
# it: 524,288 bytes, header title "PEBBLEQUESTGAME", cartridge type 0x1B
# (MBC5 + RAM + battery) and a header checksum that matches the header.
#
#   pq_check_game_image(<path>)   stops the configuration with a message
#                                 naming the first check that fails.
#
# Runs as a script too: cmake -DPQ_IMAGE=<path> -P check_game_image.cmake

function(pq_check_game_image path)
    set(what "PEBBLEQUEST_ROM (${path})")
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${what}: no such file. Set PEBBLEQUEST_ROM to the path of your copy of the game image, or leave it empty to build the stand-in cartridge.")
    endif()
    file(SIZE "${path}" size)
    if(NOT size EQUAL 524288)
        message(FATAL_ERROR "${what}: the file has ${size} bytes; the game image has 524288 (512 KiB).")
    endif()

    # Header bytes 0x134-0x14D.
    file(READ "${path}" header OFFSET 308 LIMIT 26 HEX)
    string(TOUPPER "${header}" header)
    string(SUBSTRING "${header}" 0 30 title_hex)
    # "PEBBLEQUESTGAME" in hex.
    if(NOT title_hex STREQUAL "504542424C45515545535447414D45")
        message(FATAL_ERROR "${what}: the header title is not PEBBLEQUESTGAME; this is not the Pebblequest game image.")
    endif()

    string(SUBSTRING "${header}" 38 2 type_hex)
    if(NOT type_hex STREQUAL "1B")
        message(FATAL_ERROR "${what}: cartridge type 0x${type_hex} in the header; the game image has 0x1B (MBC5 + RAM + battery).")
    endif()

    # Header checksum: x = x - byte - 1 over 0x134-0x14C, compared with 0x14D.
    set(sum 0)
    foreach(i RANGE 0 24)
        math(EXPR pos "${i} * 2")
        string(SUBSTRING "${header}" ${pos} 2 byte_hex)
        math(EXPR sum "(${sum} - 0x${byte_hex} - 1) & 0xFF")
    endforeach()
    string(SUBSTRING "${header}" 50 2 stored_hex)
    math(EXPR stored "0x${stored_hex}")
    if(NOT sum EQUAL stored)
        math(EXPR sum_hex "${sum}" OUTPUT_FORMAT HEXADECIMAL)
        message(FATAL_ERROR "${what}: header checksum 0x${stored_hex} does not match the header (expected ${sum_hex}); the file is damaged or not the game image.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED PQ_IMAGE)
    pq_check_game_image("${PQ_IMAGE}")
    message(STATUS "${PQ_IMAGE}: the Pebblequest game image")
endif()
