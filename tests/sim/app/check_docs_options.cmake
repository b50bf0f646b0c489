# Holds the manuals to zelk-sim's command line. Called by ctest as
#   cmake -DSIM=<zelk-sim> -DROOT=<source tree> -P check_docs_options.cmake
#
# zelk-sim's options are the long options (--name) that `zelk-sim --help` and
# `zelk-sim validate --help` print; the manuals are README.md and docs/*.md. Fails naming
#   - each of zelk-sim's options that no manual mentions anywhere, and
#   - each option a manual gives zelk-sim that is not one of them, with the manual and line.
#
# Where a manual gives zelk-sim an option:
#   - in a command that runs zelk-sim, on a line of a code block or in a code span (`...`).
#     Lines and spans are cut into commands at &&, ||, ; and |. A command runs zelk-sim when a
#     word of it names zelk-sim or zelk-sim.exe, with any folder before it, and no option comes
#     before that word, or when its first word is validate; the options after that word are
#     zelk-sim's. So `cmake --build build && build/bin/zelk-sim --trace` gives zelk-sim --trace
#     alone, and `cmake --build --preset default --target zelk-sim` gives it nothing. A code line
#     goes on in the next when it ends in \, or when the next one's first character other than
#     blanks is [ (a synopsis wrapped over lines);
#   - in docs/simulator.md and docs/validator.md, the manuals of zelk-sim's options: in every
#     code span that starts with --.
# Anywhere else, options of other programs (cmake's --preset, ctest's --output-on-failure,
# valgrind's --tool) are free to appear.
cmake_minimum_required(VERSION 3.25)

# --- zelk-sim's options, as its help prints them.
set(help_options "")
foreach(command "--help" "validate;--help")
    execute_process(COMMAND ${SIM} ${command} RESULT_VARIABLE status OUTPUT_VARIABLE help
                    ERROR_VARIABLE error)
    string(REPLACE ";" " " shown "${command}")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "zelk-sim ${shown} failed (${status}): ${error}")
    endif()
    string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${help}")
    foreach(option IN LISTS options)
        if(NOT option IN_LIST help_options)
            list(APPEND help_options ${option})
        endif()
    endforeach()
endforeach()
foreach(expected --trace --seed)
    if(NOT expected IN_LIST help_options)
        message(FATAL_ERROR "zelk-sim's help does not list ${expected}: is ${SIM} zelk-sim?")
    endif()
endforeach()

# --- The manuals, read line by line. A CMake list splits at ; and keeps [ ] and \ for itself:
# while the text is a list, stand-ins take their places.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(ASCII 4 backslash)

set(mentioned "")  # every option any manual names, anywhere
set(given "")      # "option|where" for each option a manual gives zelk-sim

# The options a word list gives zelk-sim, when it runs zelk-sim (above), into `found`.
function(zelk_sim_options command found)
    string(REGEX MATCHALL "[^ \t]+" words "${command}")
    set(running OFF)
    set(options "")
    set(first ON)
    foreach(word IN LISTS words)
        # Quotes, parentheses and a synopsis's brackets around a word are not part of it.
        string(REGEX REPLACE "[\"'()${open_bracket}${close_bracket}]" "" bare "${word}")
        if(running)
            if(bare MATCHES "^(--[a-z][a-z0-9-]*)")
                list(APPEND options ${CMAKE_MATCH_1})
            endif()
        elseif(bare MATCHES "(^|/)zelk-sim(\\.exe)?$" OR (first AND bare STREQUAL "validate"))
            set(running ON)
        elseif(bare MATCHES "^--?[A-Za-z]")
            break() # an option before any zelk-sim: another program's
        endif()
        set(first OFF)
    endforeach()
    set(${found} "${options}" PARENT_SCOPE)
endfunction()

# Adds to `given` the options that a code line or a code span gives zelk-sim. (A function, not
# a macro: a macro would read the manual's ${...} as variables.)
function(zelk_commands text where)
    set(cut "${text}")
    foreach(separator "&&" "||" "|" "${semicolon}")
        string(REPLACE "${separator}" ";" cut "${cut}")
    endforeach()
    foreach(command IN LISTS cut)
        zelk_sim_options("${command}" options)
        foreach(option IN LISTS options)
            list(APPEND given "${option}|${where}")
        endforeach()
    endforeach()
    set(given "${given}" PARENT_SCOPE)
endfunction()

macro(zelk_flush_code)
    if(NOT code STREQUAL "")
        zelk_commands("${code}" "${name}:${code_line}")
    endif()
    set(code "")
endmacro()

macro(zelk_flush_paragraph)
    if(NOT paragraph STREQUAL "")
        string(REGEX MATCHALL "`[^`]*`" spans "${paragraph}")
        foreach(span IN LISTS spans)
            string(REGEX REPLACE "^`(.*)`$" "\\1" span "${span}")
            zelk_commands("${span}" "${name}:${paragraph_line}")
            if(options_manual AND span MATCHES "^--")
                string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${span}")
                foreach(option IN LISTS options)
                    list(APPEND given "${option}|${name}:${paragraph_line}")
                endforeach()
            endif()
        endforeach()
    endif()
    set(paragraph "")
endmacro()

file(GLOB manuals ${ROOT}/docs/*.md)
list(PREPEND manuals ${ROOT}/README.md)
foreach(manual IN LISTS manuals)
    file(RELATIVE_PATH name ${ROOT} ${manual})
    set(options_manual OFF)
    if(name STREQUAL "docs/simulator.md" OR name STREQUAL "docs/validator.md")
        set(options_manual ON)
    endif()
    file(READ ${manual} text)
    string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${text}")
    list(APPEND mentioned ${options})

    string(REPLACE "\\" "${backslash}" text "${text}")
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REPLACE "[" "${open_bracket}" text "${text}")
    string(REPLACE "]" "${close_bracket}" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")

    set(number 0)
    set(fenced OFF)        # inside ``` ... ```
    set(indented OFF)      # inside a code block indented by four spaces
    set(after_blank ON)
    set(code "")           # the code line being read, with the lines that continue it
    set(code_line 0)
    set(paragraph "")      # the prose being read, up to a blank line, a heading, a table or code
    set(paragraph_line 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "^ *```")
            zelk_flush_paragraph()
            zelk_flush_code()
            if(fenced)
                set(fenced OFF)
            else()
                set(fenced ON)
            endif()
            set(after_blank OFF)
            continue()
        endif()
        if(fenced OR (line MATCHES "^(    |\t)" AND (after_blank OR indented)))
            zelk_flush_paragraph()
            if(NOT fenced)
                set(indented ON)
            endif()
            if(NOT code STREQUAL "" AND (code MATCHES "${backslash}[ \t]*$"
                                         OR line MATCHES "^[ \t]*${open_bracket}"))
                string(APPEND code " ${line}")
            else()
                zelk_flush_code()
                set(code "${line}")
                set(code_line ${number})
            endif()
            set(after_blank OFF)
            continue()
        endif()
        zelk_flush_code()
        set(indented OFF)
        if(line MATCHES "^[ \t]*$")
            zelk_flush_paragraph()
            set(after_blank ON)
        elseif(line MATCHES "^(#|\\|)")
            # A heading or a table row stands alone.
            zelk_flush_paragraph()
            set(paragraph "${line}")
            set(paragraph_line ${number})
            zelk_flush_paragraph()
            set(after_blank OFF)
        else()
            if(paragraph STREQUAL "")
                set(paragraph_line ${number})
            endif()
            string(APPEND paragraph " ${line}")
            set(after_blank OFF)
        endif()
    endforeach()
    zelk_flush_code()
    zelk_flush_paragraph()
endforeach()

# --- The two ways the manuals and the help can part.
set(problems "")
foreach(option IN LISTS help_options)
    if(NOT option IN_LIST mentioned)
        string(APPEND problems "${option}: zelk-sim has it, and no manual mentions it\n")
    endif()
endforeach()
foreach(entry IN LISTS given)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 option)
    list(GET entry 1 where)
    if(NOT option IN_LIST help_options)
        string(APPEND problems "${where}: ${option}: the manual gives zelk-sim an option that "
                               "neither zelk-sim --help nor zelk-sim validate --help lists\n")
    endif()
endforeach()
if(problems)
    list(JOIN help_options " " known)
    message(FATAL_ERROR "The manuals and zelk-sim's command line differ:\n${problems}"
                        "zelk-sim's options: ${known}")
endif()
list(LENGTH help_options count)
list(LENGTH given checked)
message(STATUS "${count} options of zelk-sim, each in a manual; ${checked} uses of them in "
               "the manuals, each one of them")
