# A run whose exit status matters as much as what it prints:
#
#   cmake -DSTATUS=<n> -DPATTERN=<regex> [-DFIFO=<path>] -P expect_run.cmake -- <command> <args>...
#
# Runs the command and prints what it wrote (standard output, then standard
# error); fails unless it exits with STATUS and that text matches PATTERN.
# With FIFO, a named pipe that nothing writes to is made at that path first.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED STATUS OR NOT DEFINED PATTERN)
    message(FATAL_ERROR "expect_run.cmake: STATUS and PATTERN are required")
endif()
if(DEFINED FIFO)
    file(REMOVE ${FIFO})
    execute_process(COMMAND mkfifo ${FIFO} RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
        message(FATAL_ERROR "expect_run.cmake: cannot make the pipe ${FIFO}")
    endif()
endif()
set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
    if(after_separator)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(after_separator TRUE)
    endif()
endforeach()
if(NOT command)
    message(FATAL_ERROR "expect_run.cmake: no command after --")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(NOTICE "${out}${err}")
if(NOT status STREQUAL "${STATUS}")
    message(FATAL_ERROR "exit status ${status}, wanted ${STATUS}")
endif()
if(NOT "${out}${err}" MATCHES "${PATTERN}")
    message(FATAL_ERROR "no match for: ${PATTERN}")
endif()
