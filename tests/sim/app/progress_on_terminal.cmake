# zelk-sim validate's live line, on a terminal and off it. Called by ctest as
#   cmake -DSIM=<zelk-sim> [-DLAUNCHER=emulator|arguments] -DMODULE=<faulty_hang_in_handler>
#         [-DSCRIPT=<util-linux script>] -DWORKDIR=<fresh folder> -P progress_on_terminal.cmake
# The module hangs when the scoreboard opens, so the unload check runs until its call is judged
# hung (2.5 s with --timeout 12.5), past the second after which the line shows.
#   - To a pipe, no carriage return at all.
#   - With SCRIPT, on a pseudo-terminal that script(1) gives it: with TERM=xterm the line shows
#     ("\runload: running, 0:01"), and what stays on the screen, each line's text after its last
#     carriage return, blanks at its end aside, is the report printed to the pipe; with TERM=dumb,
#     no carriage return but those the terminal puts before each newline.
cmake_minimum_required(VERSION 3.25)

set(arguments validate --only unload --timeout 12.5 --seed 20261215 ${MODULE})
string(REPLACE "|" ";" launcher "${LAUNCHER}")
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
set(problems "")

execute_process(COMMAND ${launcher} ${SIM} ${arguments} WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE piped ERROR_VARIABLE ignored)
string(FIND "${piped}" "FAIL unload: the module did not return" found)
if(found EQUAL -1)
    string(APPEND problems "the run to a pipe did not fail unload as hung: ${piped}\n")
endif()
string(FIND "${piped}" "\r" found)
if(NOT found EQUAL -1)
    string(APPEND problems "the run to a pipe printed a carriage return: ${piped}\n")
endif()

# `zelk-sim ARGUMENTS` on a pseudo-terminal with TERM=term: what it printed, the terminal's \r\n
# made \n.
function(on_terminal term into)
    list(JOIN arguments "' '" quoted)
    execute_process(COMMAND ${SCRIPT} -qec "env TERM=${term} '${SIM}' '${quoted}'" /dev/null
                    WORKING_DIRECTORY ${WORKDIR} INPUT_FILE /dev/null
                    OUTPUT_VARIABLE shown ERROR_VARIABLE ignored)
    string(REPLACE "\r\n" "\n" shown "${shown}")
    set(${into} "${shown}" PARENT_SCOPE)
endfunction()

if(SCRIPT)
    on_terminal(xterm shown)
    string(FIND "${shown}" "\runload: running, " found)
    if(found EQUAL -1)
        string(APPEND problems "no live line on the terminal: ${shown}\n")
    endif()
    # What stays on the screen: of each line, what follows its last carriage return.
    string(REGEX REPLACE "[^\n]*\r" "" screen "${shown}")
    string(REGEX REPLACE " +\n" "\n" screen "${screen}")
    if(NOT screen STREQUAL piped)
        string(APPEND problems "the terminal shows\n${screen}\nnot what a pipe gets\n${piped}\n")
    endif()
    on_terminal(dumb shown)
    string(FIND "${shown}" "\r" found)
    if(NOT found EQUAL -1 OR shown STREQUAL "")
        string(APPEND problems "a live line with TERM=dumb, or no report: ${shown}\n")
    endif()
endif()

if(problems)
    message(FATAL_ERROR "${problems}")
endif()
