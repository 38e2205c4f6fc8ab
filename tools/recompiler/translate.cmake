# Translating cartridge images at build time.
#
#   pq_translate_image(TARGET <name> IMAGE <file> | SYNTHETIC
#                      [MANIFEST <file-or-dir>] [EXPECT <dir>] [UNITS <n>]
#                      [DEPENDS <targets-or-files>...] [COMPILE_OPTIONS <options>...])
#
# Runs build/recompiler on the image and compiles what it writes into the
# OBJECT library <name>: one source file per unit and the page dispatchers
# with the dispatch loop's page table. Link the objects directly into an
# executable (they replace the runtime's weak, empty page table). Without a
# manifest the translator finds the code itself and spreads it over UNITS
# units (default 2); with one, the units are those the manifest names (none
# at all: the dispatchers only). SYNTHETIC translates the manifest against
# the synthetic image of the game's size and header, which the translator
# writes beside the sources as synthetic.gb. The translation of an image with
# a manifest is compared with the check data, read from the manifest
# directory's expect/ or from EXPECT (a test fixture lists there the known
# differences it tests, so that the build prints none).
#
#   pq_add_translated_runner(NAME <exe> TRANSLATION <target> SOURCES <file>...)
#
# An executable of the runtime, the given sources and a translation.

# Generated units are large switch functions; -O2 keeps them fast to
# compile and run, and debug information of them helps nobody. (Cache
# variables, so that the functions see them from every directory.)
set(PQ_GENERATED_ROOT ${CMAKE_BINARY_DIR}/generated CACHE INTERNAL "Where translations are written")
set(PQ_GENERATED_OPTIONS -O2 -g0 ${PQ_WARNINGS} CACHE INTERNAL "Compile options of generated code")

function(pq_translate_image)
    cmake_parse_arguments(T "SYNTHETIC" "TARGET;IMAGE;MANIFEST;EXPECT;UNITS" "DEPENDS;COMPILE_OPTIONS" ${ARGN})
    if(NOT T_TARGET OR (NOT T_IMAGE AND NOT T_SYNTHETIC) OR (T_SYNTHETIC AND NOT T_MANIFEST))
        message(FATAL_ERROR "pq_translate_image: TARGET and IMAGE (or SYNTHETIC with a MANIFEST) are required")
    endif()
    set(out ${PQ_GENERATED_ROOT}/${T_TARGET})
    if(T_SYNTHETIC)
        set(args --synthetic --out ${out})
    else()
        set(args --image ${T_IMAGE} --out ${out})
    endif()
    set(units)
    set(manifest_files)
    set(expect_files)
    if(T_MANIFEST)
        if(IS_DIRECTORY ${T_MANIFEST})
            file(GLOB manifest_files CONFIGURE_DEPENDS ${T_MANIFEST}/*.manifest)
            file(GLOB expect_files CONFIGURE_DEPENDS ${T_MANIFEST}/expect/*.expect)
            list(SORT manifest_files)
        else()
            set(manifest_files ${T_MANIFEST})
        endif()
        foreach(f ${manifest_files})
            file(STRINGS ${f} lines REGEX "^[ \t]*unit[ \t]+[0-9]+")
            foreach(line ${lines})
                string(REGEX REPLACE "^[ \t]*unit[ \t]+([0-9]+).*$" "\\1" n "${line}")
                math(EXPR n "${n}")
                list(APPEND units ${n})
            endforeach()
        endforeach()
        list(REMOVE_DUPLICATES units)
        list(SORT units COMPARE NATURAL)
        string(REPLACE ";" "," unit_text "${units}")
        if(NOT units)
            set(unit_text none)
        endif()
        list(APPEND args --manifest ${T_MANIFEST} --expect-units ${unit_text})
        if(T_EXPECT)
            file(GLOB expect_files CONFIGURE_DEPENDS ${T_EXPECT}/*.expect)
            list(APPEND args --expect ${T_EXPECT})
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest_files})
    else()
        if(NOT T_UNITS)
            set(T_UNITS 2)
        endif()
        math(EXPR last "${T_UNITS} - 1")
        foreach(n RANGE 0 ${last})
            list(APPEND units ${n})
        endforeach()
        list(APPEND args --units ${T_UNITS})
    endif()

    set(outputs)
    foreach(n ${units})
        if(n LESS 10)
            set(n 0${n})
        endif()
        list(APPEND outputs ${out}/unit_${n}.cpp)
    endforeach()
    # The page dispatchers, eight pages a file (the translator's dispatch_files).
    foreach(page 00 08 10 18 20 28 30 38 40 48 50 58 60 68 70 78 ff)
        list(APPEND outputs ${out}/dispatch_${page}.cpp)
    endforeach()
    set(byproducts)
    if(T_SYNTHETIC)
        set(byproducts BYPRODUCTS ${out}/synthetic.gb)
    endif()

    add_custom_command(
        OUTPUT ${outputs}
        ${byproducts}
        COMMAND recompiler ${args}
        DEPENDS recompiler ${T_IMAGE} ${manifest_files} ${expect_files} ${T_DEPENDS}
        COMMENT "Translating ${T_TARGET}"
        VERBATIM)
    add_library(${T_TARGET} OBJECT ${outputs})
    target_include_directories(${T_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/runtime)
    target_compile_options(${T_TARGET} PRIVATE ${PQ_GENERATED_OPTIONS} ${T_COMPILE_OPTIONS})
    foreach(dep ${T_DEPENDS})
        if(TARGET ${dep})
            add_dependencies(${T_TARGET} ${dep})
        endif()
    endforeach()
endfunction()

function(pq_add_translated_runner)
    cmake_parse_arguments(R "" "NAME;TRANSLATION" "SOURCES" ${ARGN})
    add_executable(${R_NAME} ${R_SOURCES} $<TARGET_OBJECTS:${R_TRANSLATION}>)
    target_link_libraries(${R_NAME} PRIVATE pq_runtime)
    target_compile_options(${R_NAME} PRIVATE ${PQ_WARNINGS})
endfunction()
