# Fails when a file of FOLDER includes another by a path with "..": such an include is found
# beside the including file, whatever include folders its layer sees, and so would reach a layer
# above or beside it.
#   cmake -DFOLDER=<a layer's source folder> [-DSTAMP=<file touched when all is well>]
#         -P check_includes.cmake
file(GLOB sources ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(problems "")
foreach(source IN LISTS sources)
    file(STRINGS ${source} lines)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
            string(APPEND problems "${source}:${number}: ${line}\n")
        endif()
    endforeach()
endforeach()
if(problems)
    # NOTICE prints the lines as they are; an error's text would be wrapped.
    message(NOTICE "${problems}")
    message(FATAL_ERROR "these include another file by a relative path; include "
                        "\"folder/name.h\" of the file's own layer or one below it")
endif()
if(STAMP)
    file(TOUCH ${STAMP})
endif()
