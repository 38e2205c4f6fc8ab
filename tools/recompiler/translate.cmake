# Translating cartridge images at build time.
#
#   pq_translate_image(TARGET <name> IMAGE <file> | SYNTHETIC
#                      [MANIFEST <file-or-dir>] [EXPECT <dir>] [UNITS <n>] [STUB_LIST] [COMPILE_UNITS <n>...]
#                      [INJECT_JUMP_FAULT <unit>]
#                      [DEPENDS <targets-or-files>...] [COMPILE_OPTIONS <options>...]
#                      [PLAYER_IMAGE | TEST_IMAGE <text>])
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
# differences it tests, so that its translation differs in none). STUB_LIST
# writes the list of entry stubs beside the sources as stubs.txt (for the
# lock-step checker's random starts) and the list of cases as cases.txt (for
# the checker's figure of the cases its runs reached). INJECT_JUMP_FAULT
# writes one deliberate fault into the unit (a test of the checks).
# COMPILE_UNITS translates only the units named: the others become entry
# stubs that run nothing, so that their code runs in the interpreter, and the
# page dispatchers are those of the whole translation.
#
# Only the translation of the image built into the program (PLAYER_IMAGE)
# prints its [VERIFY] lines in the build output: a player with the game image
# reads every such line as one about their image. Every other translation is
# one of the project's own test images: its [VERIFY] lines go to
# differences.txt beside the sources, and the build prints one line that
# counts them and says whose they are, when there are any
# (test_image_translation.cmake). TEST_IMAGE names an image whose check data
# it is not written to match ("The project's manifest-shaped test image"):
# its differences are expected. The CTest <name>.build_output runs the same
# translation into a directory of its own and fails on a [VERIFY] line in
# the output; for a fixture without TEST_IMAGE it fails on any difference
# from its check data too.
#
# Every translation also holds code_spans.cpp, the table of the image bytes
# that it runs as instructions; it replaces the runtime's weak, empty table,
# and the program reads it to say which data-mod entries translated code
# does not see.
#
#   pq_add_translated_runner(NAME <exe> TRANSLATION <target> SOURCES <file>...)
#
# An executable of the runtime, the given sources and a translation.
#
#   pq_add_transcheck(NAME <exe> TRANSLATION <target>)
#
# The lock-step checker (tests/tools/translated/check.cpp) of a translation,
# in build/carts/native.

# Generated units are large switch functions; -O2 keeps them fast to
# compile and run, and debug information of them helps nobody. (Cache
# variables, so that the functions see them from every directory.)
set(PQ_GENERATED_ROOT ${CMAKE_BINARY_DIR}/generated CACHE INTERNAL "Where translations are written")
set(PQ_TEST_IMAGE_TRANSLATION ${CMAKE_CURRENT_LIST_DIR}/test_image_translation.cmake CACHE INTERNAL
    "The build's translation of a test image (TEST_IMAGE)")
set(PQ_GENERATED_OPTIONS -O2 -g0 ${PQ_WARNINGS} CACHE INTERNAL "Compile options of generated code")

function(pq_translate_image)
    cmake_parse_arguments(T "SYNTHETIC;STUB_LIST;PLAYER_IMAGE" "TARGET;IMAGE;MANIFEST;EXPECT;UNITS;INJECT_JUMP_FAULT;TEST_IMAGE"
                          "DEPENDS;COMPILE_OPTIONS;COMPILE_UNITS" ${ARGN})
    if(NOT T_TARGET OR (NOT T_IMAGE AND NOT T_SYNTHETIC) OR (T_SYNTHETIC AND NOT T_MANIFEST))
        message(FATAL_ERROR "pq_translate_image: TARGET and IMAGE (or SYNTHETIC with a MANIFEST) are required")
    endif()
    set(out ${PQ_GENERATED_ROOT}/${T_TARGET})
    if(T_SYNTHETIC)
        set(args --synthetic)
    else()
        set(args --image ${T_IMAGE})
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
        # (A list of the one unit 0 is false to if(NOT ...).)
        if(unit_text STREQUAL "")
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

    # The units that the check data gives most cases first: the build starts
    # the longest compiles first, so that they do not start last at the end.
    set(by_size)
    foreach(f ${expect_files})
        file(STRINGS ${f} lines REGEX "^unit[ \t]+[0-9]+[ \t].*cases[ \t]+[0-9]+")
        foreach(line ${lines})
            string(REGEX REPLACE "^unit[ \t]+([0-9]+)[ \t].*cases[ \t]+([0-9]+).*$" "\\2;\\1" pair "${line}")
            list(GET pair 0 cases)
            list(GET pair 1 n)
            math(EXPR key "1000000 + ${cases}")
            list(APPEND by_size "${key}:${n}")
        endforeach()
    endforeach()
    list(SORT by_size COMPARE NATURAL ORDER DESCENDING)
    set(ordered)
    foreach(item ${by_size})
        string(REGEX REPLACE "^[0-9]+:" "" n "${item}")
        list(FIND units ${n} known)
        if(NOT known EQUAL -1)
            list(APPEND ordered ${n})
        endif()
    endforeach()
    foreach(n ${units})
        list(FIND ordered ${n} seen)
        if(seen EQUAL -1)
            list(APPEND ordered ${n})
        endif()
    endforeach()

    set(outputs)
    foreach(n ${ordered})
        if(n LESS 10)
            set(n 0${n})
        endif()
        list(APPEND outputs ${out}/unit_${n}.cpp)
    endforeach()
    # The page dispatchers (the translator's dispatch_files): eight pages a
    # file up to page 0x7F, named by the first in two lower-case hex digits,
    # then page 0xFF.
    foreach(first RANGE 0 127 8)
        math(EXPR page "${first}" OUTPUT_FORMAT HEXADECIMAL)
        string(REGEX REPLACE "^0x" "" page "${page}")
        string(TOLOWER "${page}" page)
        if(first LESS 16)
            set(page 0${page})
        endif()
        list(APPEND outputs ${out}/dispatch_${page}.cpp)
    endforeach()
    list(APPEND outputs ${out}/dispatch_ff.cpp ${out}/code_spans.cpp)
    set(byproducts)
    if(T_SYNTHETIC)
        list(APPEND byproducts ${out}/synthetic.gb)
    endif()
    if(T_COMPILE_UNITS)
        string(REPLACE ";" "," compiled "${T_COMPILE_UNITS}")
        list(APPEND args --compile-units ${compiled})
    endif()
    if(T_STUB_LIST)
        list(APPEND args --stub-list stubs.txt --case-list cases.txt)
        list(APPEND byproducts ${out}/stubs.txt ${out}/cases.txt)
    endif()
    if(DEFINED T_INJECT_JUMP_FAULT)
        list(APPEND args --inject-jump-fault ${T_INJECT_JUMP_FAULT})
    endif()
    set(command recompiler ${args} --out ${out})
    if(NOT T_PLAYER_IMAGE)
        # The build's translation and its test's, the same but for where they write.
        # A [VERIFY] line in the output fails the test whatever else it says.
        if(T_TEST_IMAGE)
            set(image_text "${T_TEST_IMAGE}")
            set(test_result FAIL_REGULAR_EXPRESSION "\\[VERIFY\\]" PASS_REGULAR_EXPRESSION
                "differences? from the check data \\(not about the game image\\), listed in")
        else()
            if(T_SYNTHETIC)
                set(image_text "The project's synthetic image of the game's shape")
            else()
                get_filename_component(image_name ${T_IMAGE} NAME)
                set(image_text "The project's test image ${image_name}")
            endif()
            set(test_result FAIL_REGULAR_EXPRESSION "\\[VERIFY\\]|differences? from the check data")
        endif()
        set(quiet ${CMAKE_COMMAND} "-DIMAGE_TEXT=${image_text}")
        set(translate -P ${PQ_TEST_IMAGE_TRANSLATION} -- $<TARGET_FILE:recompiler> ${args})
        set(command ${quiet} -DDIFFERENCES=${out}/differences.txt ${translate} --out ${out})
        list(APPEND byproducts ${out}/differences.txt)
        set(test_out ${CMAKE_CURRENT_BINARY_DIR}/${T_TARGET}_build_output)
        add_test(NAME ${T_TARGET}.build_output
                 COMMAND ${quiet} -DDIFFERENCES=${test_out}/differences.txt ${translate} --out ${test_out})
        set_tests_properties(${T_TARGET}.build_output PROPERTIES ${test_result})
    endif()
    if(byproducts)
        list(PREPEND byproducts BYPRODUCTS)
    endif()

    add_custom_command(
        OUTPUT ${outputs}
        ${byproducts}
        COMMAND ${command}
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

function(pq_add_transcheck)
    cmake_parse_arguments(C "" "NAME;TRANSLATION" "" ${ARGN})
    pq_add_translated_runner(NAME ${C_NAME} TRANSLATION ${C_TRANSLATION}
                             SOURCES ${PROJECT_SOURCE_DIR}/tests/tools/translated/check.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/unit/translator_native/lockstep.cpp)
    target_include_directories(${C_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
    set_target_properties(${C_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/carts/native)
endfunction()
