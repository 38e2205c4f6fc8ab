# For scripts run as `cmake -D... -P script.cmake -- <command> <args>...`:
# sets `variable` to the command and its arguments after the "--", and stops
# with `script`'s name when there is none.
function(command_after_separator variable script)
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
        message(FATAL_ERROR "${script}: no command after --")
    endif()
    set(${variable} "${command}" PARENT_SCOPE)
endfunction()
