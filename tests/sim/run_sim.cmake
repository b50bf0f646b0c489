# Runs zelk-sim once and checks what it did. Called by ctest as
#   cmake -DSIM=<zelk-sim> [-DLAUNCHER=emulator|arguments] [-DARGS=a|b|c] [-DWORKDIR=<fresh folder to run in>]
#         [-DEXPECT_STATUS=N] [-DEXPECT_STDOUT_FILE=<file>] [-DSKIP_COMMENTS=ON]
#         [-DEXPECT_STDOUT_EMPTY=ON] [-DEXPECT_STDOUT=<text>] [-DEXPECT_STDERR=<text>]
#         [-DEXPECT_STDERR_EMPTY=ON]
#         [-DEXPECT_FILES=a|b] [-DEXPECT_ABSENT=a|b] -P run_sim.cmake
# Arguments are separated by | so that they pass through ctest whole; files are relative to
# WORKDIR.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" arguments "${ARGS}")
string(REPLACE "|" ";" launcher "${LAUNCHER}")
if(NOT DEFINED EXPECT_STATUS)
    set(EXPECT_STATUS 0)
endif()
if(WORKDIR)
    file(REMOVE_RECURSE ${WORKDIR})
    file(MAKE_DIRECTORY ${WORKDIR})
else()
    set(WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
endif()

execute_process(COMMAND ${launcher} ${SIM} ${arguments}
    WORKING_DIRECTORY ${WORKDIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(NOT status STREQUAL EXPECT_STATUS)
    string(APPEND problems "exit status ${status}, expected ${EXPECT_STATUS}\n")
endif()
if(EXPECT_STDOUT_FILE)
    file(READ ${EXPECT_STDOUT_FILE} expected)
    set(actual "${out}")
    if(SKIP_COMMENTS)
        # Lines starting with # are left out of the comparison, on both sides.
        foreach(side actual expected)
            string(REGEX REPLACE "\n#[^\n]*" "" ${side} "\n${${side}}")
            string(SUBSTRING "${${side}}" 1 -1 ${side})
        endforeach()
    endif()
    if(NOT actual STREQUAL expected)
        file(WRITE ${WORKDIR}/actual.trace "${actual}")
        string(APPEND problems "standard output differs from ${EXPECT_STDOUT_FILE}; "
                               "it is in ${WORKDIR}/actual.trace\n")
    endif()
endif()
if(EXPECT_STDOUT_EMPTY AND NOT out STREQUAL "")
    string(APPEND problems "standard output is not empty: ${out}\n")
endif()
if(EXPECT_STDERR_EMPTY AND NOT err STREQUAL "")
    string(APPEND problems "standard error is not empty\n")
endif()
if(DEFINED EXPECT_STDOUT)
    string(FIND "${out}" "${EXPECT_STDOUT}" found)
    if(found EQUAL -1)
        string(APPEND problems "standard output lacks \"${EXPECT_STDOUT}\": ${out}\n")
    endif()
endif()
if(DEFINED EXPECT_STDERR)
    string(FIND "${err}" "${EXPECT_STDERR}" found)
    if(found EQUAL -1)
        string(APPEND problems "standard error lacks \"${EXPECT_STDERR}\": ${err}\n")
    endif()
endif()
string(REPLACE "|" ";" files "${EXPECT_FILES}")
foreach(name IN LISTS files)
    if(NOT EXISTS ${WORKDIR}/${name})
        string(APPEND problems "${name} was not written\n")
    endif()
endforeach()
string(REPLACE "|" ";" absent "${EXPECT_ABSENT}")
foreach(name IN LISTS absent)
    if(EXISTS ${WORKDIR}/${name})
        string(APPEND problems "${name} exists and should not\n")
    endif()
endforeach()

if(problems)
    message(FATAL_ERROR "zelk-sim ${ARGS}:\n${problems}standard error: ${err}")
endif()
