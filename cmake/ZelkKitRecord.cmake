# What an installed copy carries besides the project's own code, written beside its LICENSE:
#
#   NOTICES    for each piece of others' code compiled or linked into the binaries (and the
#              font), the Debian source package it comes from, its exact version and the
#              copyright file Debian ships with it; the system libraries it needs but does not
#              carry.
#   BUILDINFO  what the build was made of, as `Key: value` lines: the build's version and
#              commit, SOURCE_DATE_EPOCH, the compilers and their Debian packages, and each of
#              those pieces with its exact version (and, for sources compiled here, the SHA-256 of
#              their .dsc).
#
# Both are written on every build by cmake/write-kit-record.cmake, after the binaries are linked,
# from what the machine holds then (the files are rewritten only when they change), and installed
# by a plain cmake --install. They name no folder, host or time of the machine, so the same
# sources and packages give the same bytes everywhere. tools/check-buildinfo.sh checks a kit's.
#
# The code that links someone else's code says so where it links it, with the functions below.

# The build's version: the project's at the release commit, or how far past it the build is, in
# ZELK_BUILD_VERSION (zelk_build_version.h, through the library zelk_build_version), which
# zelk-sim --version prints and the kits are named after; BUILDINFO states it with the commit.
# cmake/write-build-version.cmake works it out on every build, since a commit or an edited file
# changes it without changing anything the build knows of, and rewrites its files only when they
# change; and once when configuring, so that what reads the compile database before any build
# (tools/tidy.sh) finds the header.
set(ZELK_BUILD_VERSION_DIR ${CMAKE_BINARY_DIR}/build-version)
set(zelk_write_build_version ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -D RELEASE=${PROJECT_VERSION} -D OUT_DIR=${ZELK_BUILD_VERSION_DIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/write-build-version.cmake)
execute_process(COMMAND ${zelk_write_build_version} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(zelk_checkout
    COMMAND ${zelk_write_build_version}
    BYPRODUCTS ${ZELK_BUILD_VERSION_DIR}/zelk_build_version.h
               ${ZELK_BUILD_VERSION_DIR}/checkout.cmake
    COMMENT "Working out the build's version"
    VERBATIM)
add_library(zelk_build_version INTERFACE)
target_include_directories(zelk_build_version INTERFACE ${ZELK_BUILD_VERSION_DIR})
add_dependencies(zelk_build_version zelk_checkout)

# A Debian source package unpacked in FOLDER (by tools/deps.sh) and compiled here. CREDIT, when
# given, is a sentence its license asks the documentation to carry.
function(zelk_record_source title folder note)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "CREDIT" "")
    set_property(GLOBAL APPEND PROPERTY ZELK_RECORD
                 "source|${title}|${folder}|${note}||${arg_CREDIT}")
endfunction()

# Files of Debian binary packages that the binaries take in: KIND is `static` (a library linked
# in), `headers` (a header-only library) or `font`. The packages owning the files give versions
# and the copyright file, unless LICENSE names another.
function(zelk_record_files kind title note)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "LICENSE" "FILES")
    list(JOIN arg_FILES "," files)
    set_property(GLOBAL APPEND PROPERTY ZELK_RECORD
                 "${kind}|${title}|${files}|${note}|${arg_LICENSE}|")
endfunction()

# A header-only library: HEADER in the first of DIRS that has it.
function(zelk_record_headers title note header)
    foreach(dir ${ARGN})
        if(EXISTS ${dir}/${header})
            zelk_record_files(headers "${title}" "${note}" FILES ${dir}/${header})
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "${title}: ${header} is in none of ${ARGN}")
endfunction()

# The MinGW-w64 toolchain links its C and C++ runtimes into every binary (-static, in
# cmake/mingw-w64-x86_64.cmake), so a Windows kit carries them.
if(MINGW)
    foreach(file libgcc.a libstdc++.a libwinpthread.a libmingwex.a)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE
                        COMMAND_ERROR_IS_FATAL ANY)
        file(REAL_PATH ${path} runtime_${file})
    endforeach()
    zelk_record_files(static "GCC runtime: libgcc and libstdc++"
        "support routines and the C++ library, under the GCC Runtime Library Exception"
        FILES ${runtime_libgcc.a} ${runtime_libstdc++.a})
    zelk_record_files(static "MinGW-w64 runtime: C start-up code, libmingwex and winpthreads"
        "start-up code, C library additions and the threads the C++ library runs on"
        FILES ${runtime_libmingwex.a} ${runtime_libwinpthread.a})
endif()

# Writes the record of the targets given (the installed binaries, which name what they need) on
# every build, and installs it.
function(zelk_kit_record)
    set(dir ${CMAKE_BINARY_DIR}/kit-record)
    get_property(components GLOBAL PROPERTY ZELK_RECORD)
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    set(compilers "${CMAKE_CXX_COMPILER}")
    if(C IN_LIST languages)
        set(compilers "${CMAKE_C_COMPILER};${CMAKE_CXX_COMPILER}")
    endif()
    set(binaries "")
    set(own "")
    foreach(target ${ARGN})
        list(APPEND binaries "$<TARGET_FILE:${target}>")
        list(APPEND own "$<TARGET_FILE_NAME:${target}>")
    endforeach()
    # Configuration-dependent names need one input per configuration.
    file(GENERATE OUTPUT ${dir}/input-$<CONFIG>.cmake CONTENT
"set(product [==[${PROJECT_NAME} ${PROJECT_VERSION}]==])
set(system [==[${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}]==])
set(build_type [==[$<CONFIG>]==])
set(checkout [==[${ZELK_BUILD_VERSION_DIR}/checkout.cmake]==])
set(out_dir [==[${dir}]==])
set(compilers [==[${compilers}]==])
set(objdump [==[${CMAKE_OBJDUMP}]==])
set(binaries [==[${binaries}]==])
set(own [==[${own}]==])
set(components [==[${components}]==])
")
    add_custom_target(zelk_kit_record ALL
        COMMAND ${CMAKE_COMMAND} -D INPUT=${dir}/input-$<CONFIG>.cmake
                -P ${PROJECT_SOURCE_DIR}/cmake/write-kit-record.cmake
        BYPRODUCTS ${dir}/NOTICES ${dir}/BUILDINFO
        COMMENT "Recording what the binaries carry (NOTICES, BUILDINFO)"
        VERBATIM)
    add_dependencies(zelk_kit_record ${ARGN} zelk_checkout)
    install(FILES ${dir}/NOTICES ${dir}/BUILDINFO DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()
