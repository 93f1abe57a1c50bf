foreach(label base core transport http proxy tp detect ui e2e)
    add_custom_target(tests-${label})
endforeach()

# klorb_test(NAME LABEL label SOURCES file... [LINK library...] [COMPANIONS target-or-file...]
#            [TIMEOUT seconds] [ONLY x86|x64] [SLOW])
#
# Declares the doctest program NAME_test.exe. It runs in a sandbox of its own, from a scratch folder that
# also holds the build's binaries and the companions: further programs or files that the test needs.
# A SLOW test waits out long timers; it starts first, so that it runs beside the others.
function(klorb_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SLOW" "LABEL;TIMEOUT;ONLY" "SOURCES;LINK;COMPANIONS")
    if(arg_ONLY AND NOT arg_ONLY STREQUAL KLORB_TARGET)
        return()
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 600)
    endif()

    add_executable(${name}_test ${arg_SOURCES})
    target_link_libraries(${name}_test PRIVATE ${arg_LINK} TestSupport)
    add_dependencies(tests-${arg_LABEL} ${name}_test)

    set(files)
    foreach(companion ${arg_COMPANIONS})
        if(TARGET ${companion})
            add_dependencies(${name}_test ${companion})
            list(APPEND files $<TARGET_FILE:${companion}>)
        else()
            cmake_path(ABSOLUTE_PATH companion)
            list(APPEND files ${companion})
        endif()
    endforeach()

    set(test ${KLORB_TARGET}.${arg_LABEL}.${name})
    add_test(NAME ${test}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/sandbox.sh ${KLORB_TARGET}
                     ${PROJECT_SOURCE_DIR}/scripts/runtest.sh ${PROJECT_BINARY_DIR}
                     $<TARGET_FILE:${name}_test> ${files})
    # A process that crashes under Wine's debugger may still end with status 0.
    set_tests_properties(${test} PROPERTIES LABELS ${KLORB_TARGET}-${arg_LABEL} TIMEOUT ${arg_TIMEOUT}
                                            FAIL_REGULAR_EXPRESSION "test cases: +0 ;wine: Unhandled")
    if(arg_SLOW)
        set_tests_properties(${test} PROPERTIES COST 1000)
    endif()
endfunction()
