# Fails unless MODULE is a PE32+ x86-64 DLL that exports exactly exports, getPlugin and deleteMe
# and imports only from Windows system DLLs and from HOST_DLL, the host library it links against
# (so the C and C++ runtimes are linked in, not expected beside the game).
#
#     cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DMODULE=<dll> -DHOST_DLL=<name> -P this-file
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
    OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
endif()

set(faults "")

if(NOT headers MATCHES "file format pei-x86-64")
    list(APPEND faults "not a PE file for x86-64")
endif()
if(NOT headers MATCHES "\nMagic[ \t]+020b[ \t]+\\(PE32\\+\\)")
    list(APPEND faults "optional header is not PE32+")
endif()
if(NOT headers MATCHES "\n[ \t]+DLL\n")
    list(APPEND faults "not marked as a DLL")
endif()

# Walk the output line by line: export names are the entries "[   i] name" under the name
# pointer table heading, imported DLLs the "DLL Name:" lines. Brackets and semicolons would
# confuse CMake's lists, so they are replaced first.
string(REGEX REPLACE "[][;]" "|" headers "${headers}")
string(REPLACE "\n" ";" lines "${headers}")
set(exported "")
set(imported "")
set(in_names FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^\\|Ordinal/Name Pointer\\| Table")
        set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]+\\| *[0-9]+\\| (.+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    else()
        set(in_names FALSE)
        if(line MATCHES "DLL Name: (.+)$")
            string(TOLOWER "${CMAKE_MATCH_1}" name)
            list(APPEND imported "${name}")
        endif()
    endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "deleteMe;exports;getPlugin")
    list(APPEND faults "exports [${exported}], expected [deleteMe;exports;getPlugin]")
endif()

# Only the system's DLLs and the host's.
string(TOLOWER "${HOST_DLL}" host)
set(system kernel32.dll ntdll.dll msvcrt.dll ucrtbase.dll user32.dll advapi32.dll)
foreach(name IN LISTS imported)
    if(NOT name IN_LIST system AND NOT name STREQUAL host AND
       NOT name MATCHES "^api-ms-win-[a-z0-9-]+\\.dll$")
        list(APPEND faults "imports ${name}, which is neither a system DLL nor ${HOST_DLL}")
    endif()
endforeach()
if(NOT host IN_LIST imported)
    list(APPEND faults "does not import the host library ${HOST_DLL}")
endif()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
message(STATUS "exports: ${exported}; imports: ${imported}")
