# The translation of one of the project's own test images, run by the build
# so that its differences from the check data stay out of the build output
# (where a player reads the [VERIFY] lines as their own image's):
#
#   cmake -DDIFFERENCES=<file> -DIMAGE_TEXT=<text> -P test_image_translation.cmake -- <recompiler> <args>...
#
# The translator's output (its [VERIFY] lines, then its summary) goes to
# DIFFERENCES, replaced on every run, and when there are any the build
# prints one line: "<IMAGE_TEXT>: <n> differences from the check data (not
# about the game image), listed in <file>". Any other line the translator writes on
# standard error is printed as it stands. A failed translation prints
# everything but the [VERIFY] lines and fails.
cmake_minimum_required(VERSION 3.25)

if(NOT DIFFERENCES OR NOT IMAGE_TEXT)
    message(FATAL_ERROR "test_image_translation.cmake: DIFFERENCES and IMAGE_TEXT are required")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/command_after_separator.cmake)
command_after_separator(command test_image_translation.cmake)

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE summary ERROR_VARIABLE errors)
file(WRITE ${DIFFERENCES} "${errors}${summary}")

# One match per [VERIFY] line, and the other lines of standard error.
string(REGEX MATCHALL "(^|\n)\\[VERIFY\\] " verify_lines "${errors}")
list(LENGTH verify_lines count)
string(REGEX REPLACE "(^|\n)\\[VERIFY\\] [^\n]*" "" others "${errors}")
string(STRIP "${others}" others)

if(NOT status EQUAL 0)
    message(FATAL_ERROR "${IMAGE_TEXT}: the translation failed (${status}):\n${others}\n${summary}")
endif()
if(others)
    message(NOTICE "${others}")
endif()
if(count EQUAL 0)
    return()
endif()
set(differences differences)
if(count EQUAL 1)
    set(differences difference)
endif()
message(NOTICE "${IMAGE_TEXT}: ${count} ${differences} from the check data (not about the game image), "
               "listed in ${DIFFERENCES}")
