# Fails unless every ELF file in FOLDER searches for libraries only in absolute folders and in
# folders relative to itself ($ORIGIN): an empty or relative entry of its run path (RUNPATH or
# RPATH) would have the loader search the current folder, or one below it.
#     cmake -DREADELF=<readelf> -DFOLDER=<folder> -P check_elf_runpaths.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB files LIST_DIRECTORIES false ${FOLDER}/*)
set(checked 0)
set(problems "")
foreach(file IN LISTS files)
    file(READ ${file} start LIMIT 4 HEX)
    if(NOT start STREQUAL "7f454c46") # \x7fELF
        continue()
    endif()
    execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "readelf failed on ${file}")
    endif()
    math(EXPR checked "${checked} + 1")
    string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" paths "${dynamic}")
    foreach(path IN LISTS paths)
        string(REGEX REPLACE "^Library [a-z]+: \\[(.*)\\]$" "\\1" path "${path}")
        # Each entry on its own: a : at either end or two together make an empty one.
        string(REPLACE ":" ";" entries "${path}:")
        list(POP_BACK entries) # the one the : appended above made
        foreach(entry IN LISTS entries)
            if(NOT entry MATCHES "^(/|\\$ORIGIN)")
                get_filename_component(name ${file} NAME)
                string(APPEND problems "${name}: run path \"${path}\" has the entry \"${entry}\"\n")
            endif()
        endforeach()
    endforeach()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "no ELF file in ${FOLDER}")
endif()
if(problems)
    message(FATAL_ERROR "run paths that reach the current folder:\n${problems}")
endif()
message(STATUS "${checked} ELF files, each with run paths absolute or from $ORIGIN")
