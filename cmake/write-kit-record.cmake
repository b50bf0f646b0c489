# Writes NOTICES and BUILDINFO (cmake/ZelkKitRecord.cmake says what they hold) from INPUT, which
# the configure step generates: cmake -D INPUT=FILE -P write-kit-record.cmake
#
# Nothing machine-specific goes in: no folder, host or time but SOURCE_DATE_EPOCH. Versions come
# from dpkg, asked once for every file and package, so that a build pays a fraction of a second.
cmake_minimum_required(VERSION 3.25)
include(${INPUT})

find_program(dpkg_query dpkg-query)
list(GET compilers -1 cxx)

# The Debian packages owning FILES (real paths), as variables package_of_<file>. Debian 12's dpkg
# still knows some libraries by their paths before /lib moved into /usr.
function(find_packages)
    set(queries "")
    foreach(file ${ARGN})
        list(APPEND queries ${file})
        if(file MATCHES "^/usr(/.*)$")
            list(APPEND queries ${CMAKE_MATCH_1})
        endif()
    endforeach()
    if(NOT dpkg_query OR NOT queries)
        return()
    endif()
    execute_process(COMMAND ${dpkg_query} -S ${queries} OUTPUT_VARIABLE out ERROR_QUIET)
    string(REPLACE "\n" ";" lines "${out}")
    foreach(line ${lines})
        # "package:arch: /path", or "one, other: /path" for a path that several packages share.
        if(NOT line MATCHES "^diversion " AND line MATCHES "^([^:, ]+)[^ ]*( [^/]*)?: (/.*)$")
            set(path ${CMAKE_MATCH_3})
            set(package_of_${path} ${CMAKE_MATCH_1} PARENT_SCOPE)
            set(package_of_/usr${path} ${CMAKE_MATCH_1} PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

# Versions of PACKAGES: variables version_of_<package>, source_of_<package> ("name version" of
# its source package).
function(find_versions)
    if(NOT dpkg_query OR NOT ARGN)
        return()
    endif()
    execute_process(COMMAND ${dpkg_query} -W
                            "-f=\${Package} \${Version} \${source:Package} \${source:Version}\n"
                            ${ARGN}
                    OUTPUT_VARIABLE out ERROR_QUIET)
    string(REPLACE "\n" ";" lines "${out}")
    foreach(line ${lines})
        # A package installed for two architectures comes twice: the first is taken.
        if(line MATCHES "^([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+)$")
            if(NOT DEFINED seen_${CMAKE_MATCH_1})
                set(seen_${CMAKE_MATCH_1} 1)
                set(version_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2} PARENT_SCOPE)
                set(source_of_${CMAKE_MATCH_1} "${CMAKE_MATCH_3} ${CMAKE_MATCH_4}" PARENT_SCOPE)
            endif()
        endif()
    endforeach()
endfunction()

# "package version" of FILE, or a note that no package holds it.
function(package_text file out)
    set(package "${package_of_${file}}")
    if(package AND DEFINED version_of_${package})
        set(${out} "${package} ${version_of_${package}}" PARENT_SCOPE)
    else()
        set(${out} "(not from a Debian package)" PARENT_SCOPE)
    endif()
endfunction()

# The first line of a program's --version.
function(version_line program out)
    execute_process(COMMAND ${program} --version OUTPUT_VARIABLE text ERROR_QUIET)
    string(REGEX REPLACE "\n.*" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The libraries (ELF) or DLLs (PE) the binaries need, less the kit's own.
set(needed "")
foreach(binary ${binaries})
    execute_process(COMMAND ${objdump} -p ${binary} OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "(NEEDED +|DLL Name: )[^\n]+" entries "${out}")
    foreach(entry ${entries})
        string(REGEX REPLACE "^(NEEDED +|DLL Name: )" "" name "${entry}")
        if(NOT name IN_LIST own)
            list(APPEND needed ${name})
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES needed)
list(SORT needed)

# Where this machine's shared libraries of those names are (a Linux kit's needs): the compiler
# searches the folders the linker took them from.
set(needed_files "")
if(NOT system MATCHES "^Windows")
    foreach(name ${needed})
        execute_process(COMMAND ${cxx} -print-file-name=${name} OUTPUT_VARIABLE path
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        file(REAL_PATH "${path}" real)
        set(file_of_${name} ${real})
        list(APPEND needed_files ${real})
    endforeach()
endif()

# The tools. (A compiler enabled in a subdirectory only, as the C compiler of a cross build, is
# known here by the name the toolchain file gives.) The linker is the one the compiler runs, which
# for clang is not CMake's choice of CMAKE_LINKER.
execute_process(COMMAND ${cxx} -print-prog-name=ld OUTPUT_VARIABLE linker
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(tools "")
foreach(program ${compilers} ${linker})
    unset(path)
    find_program(path ${program} NO_CACHE REQUIRED)
    set(path_of_${program} ${path})
    file(REAL_PATH ${path} real)
    set(real_of_${program} ${real})
    list(APPEND tools ${real})
endforeach()

# Every component's files.
set(component_files "")
foreach(component ${components})
    string(REPLACE "|" ";" fields "${component}")
    list(GET fields 0 kind)
    list(GET fields 2 files)
    if(NOT kind STREQUAL "source")
        string(REPLACE "," ";" files "${files}")
        foreach(file ${files})
            file(REAL_PATH ${file} real)
            list(APPEND component_files ${real})
        endforeach()
    endif()
endforeach()

find_packages(${tools} ${component_files} ${needed_files})
set(packages "")
foreach(file ${tools} ${component_files} ${needed_files})
    if(DEFINED package_of_${file})
        list(APPEND packages ${package_of_${file}})
    endif()
endforeach()
list(REMOVE_DUPLICATES packages)
find_versions(${packages})

# BUILDINFO's head: the build's version and commit, as cmake/write-build-version.cmake found them
# earlier in this build, and the time the release stamps on its files.
include(${checkout})
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
    set(epoch "(not set)")
endif()
set(buildinfo "Format: 1
Product: ${product}
Version: ${build_version}
System: ${system}
Build-Type: ${build_type}
Commit: ${commit}
")
if(commit_modified)
    string(APPEND buildinfo "Commit-Modified: yes (files changed since the commit)\n")
endif()
string(APPEND buildinfo "SOURCE_DATE_EPOCH: ${epoch}\n")
if(compilers MATCHES ";")
    set(names C-Compiler CXX-Compiler)
else()
    set(names CXX-Compiler)
endif()
foreach(program name IN ZIP_LISTS compilers names)
    version_line(${program} line)
    package_text(${real_of_${program}} package)
    string(APPEND buildinfo "${name}: ${line}\n${name}-Package: ${package}\n")
endforeach()
version_line(${path_of_${linker}} line)
package_text(${real_of_${linker}} package)
string(APPEND buildinfo "Linker: ${line}\nLinker-Package: ${package}\n")

# NOTICES: a head, then a section for each component.
set(credits "")
set(sections "")
set(index 0)
foreach(component ${components})
    string(REPLACE "|" ";" fields "${component}")
    list(GET fields 0 kind)
    list(GET fields 1 title)
    list(GET fields 2 files)
    list(GET fields 3 note)
    list(GET fields 4 license)
    list(GET fields 5 credit)
    math(EXPR index "${index} + 1")
    set(origin "")
    if(kind STREQUAL "source")
        # An unpacked Debian source package: its changelog names it, tools/deps.sh's record the
        # .dsc it was unpacked from.
        set(folder ${files})
        set(source "unknown")
        set(dsc "unrecorded")
        if(EXISTS ${folder}/debian/changelog)
            file(STRINGS ${folder}/debian/changelog head LIMIT_COUNT 1)
            if(head MATCHES "^([^ ]+) \\(([^)]+)\\)")
                set(source "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
                set(version ${CMAKE_MATCH_2})
            endif()
        endif()
        if(EXISTS ${folder}/.zelk-source)
            file(READ ${folder}/.zelk-source record)
            if(record MATCHES "Version: ([^\n]+)\nDsc-SHA256: ([0-9a-f]+)" AND
               CMAKE_MATCH_1 STREQUAL version)
                set(dsc ${CMAKE_MATCH_2})
            endif()
        endif()
        string(APPEND buildinfo "Compiled-Source: ${source} ${dsc}\n")
        set(origin "   Debian source package: ${source}\n   Taken as: its sources, compiled here\n")
        set(copyright ${folder}/debian/copyright)
    else()
        string(REPLACE "," ";" files "${files}")
        set(sources "")
        set(binary_packages "")
        set(names "")
        foreach(file ${files})
            file(REAL_PATH ${file} real)
            set(package "${package_of_${real}}")
            get_filename_component(name ${file} NAME)
            list(APPEND names ${name})
            if(package AND DEFINED version_of_${package})
                list(APPEND sources "${source_of_${package}}")
                list(APPEND binary_packages "${package} ${version_of_${package}}")
                set(package_line "${package} ${version_of_${package}}")
            else()
                set(package_line "(not from a Debian package)")
            endif()
            if(kind STREQUAL "static")
                file(SHA256 ${real} sha256)
                string(APPEND buildinfo "Static-Library: ${package_line} ${name} ${sha256}\n")
            elseif(kind STREQUAL "headers")
                string(APPEND buildinfo "Headers: ${package_line} ${name}\n")
            else()
                string(APPEND buildinfo "Font: ${package_line} ${name}\n")
            endif()
        endforeach()
        list(REMOVE_DUPLICATES sources)
        list(REMOVE_DUPLICATES binary_packages)
        list(JOIN sources ", " sources)
        list(JOIN binary_packages ", " binary_packages)
        list(JOIN names ", " names)
        if(sources STREQUAL "")
            set(sources "(none)")
        endif()
        if(kind STREQUAL "static")
            set(taken "${names} of ${binary_packages}, linked in")
        elseif(kind STREQUAL "headers")
            set(taken "${names} and the headers it includes, of ${binary_packages}, compiled in")
        else()
            set(taken "${names} of ${binary_packages}, carried as it is")
        endif()
        set(origin "   Debian source package: ${sources}\n   Taken as: ${taken}\n")
        if(license)
            set(copyright ${license})
        else()
            list(GET files 0 first)
            file(REAL_PATH ${first} real)
            set(copyright "/usr/share/doc/${package_of_${real}}/copyright")
        endif()
    endif()
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${title}: no copyright file ${copyright}")
    endif()
    file(READ ${copyright} text)
    string(REGEX REPLACE "\n+$" "" text "${text}")
    string(APPEND text "\n")
    if(credit)
        string(APPEND credits "${credit}\n\n")
        set(credit "\n   ${credit}\n")
    endif()
    string(APPEND sections "
==============================================================================
${index}. ${title}: ${note}
${origin}${credit}------------------------------------------------------------------------------
${text}")
endforeach()

set(notices "${product} for ${system}: notices

ZELK Plugin's own code is under the MIT license (LICENSE, beside this file). Its binaries also
hold the code listed below, each under its own license: the Debian source package it comes from
at its exact version, then the copyright file Debian ships with it, as it is.

${credits}")
if(needed)
    if(system MATCHES "^Windows")
        string(APPEND notices "The kit needs these DLLs of Windows itself:\n")
        foreach(name ${needed})
            string(APPEND notices "Needs: ${name}\n")
            string(APPEND buildinfo "Needs: ${name}\n")
        endforeach()
    else()
        string(APPEND notices "The kit needs these libraries of the system, which it does not carry "
                              "(on Debian, from\nthe packages named, at the versions it was built "
                              "with):\n")
        foreach(name ${needed})
            package_text(${file_of_${name}} package)
            string(APPEND notices "Needs: ${name} ${package}\n")
            string(APPEND buildinfo "Needs: ${name} ${package}\n")
        endforeach()
        string(APPEND notices "
Like every program built with GCC on Debian, the binaries also hold start-up code of GCC and of
the GNU C library (crt*.o, libgcc.a, libc_nonshared.a), which the GCC Runtime Library Exception
and the GNU C library's own linking exception let any program carry without condition.
")
    endif()
endif()
string(APPEND notices "${sections}")

# Rewritten only when they change, so that an unchanged build installs nothing new.
foreach(name NOTICES BUILDINFO)
    string(TOLOWER ${name} variable)
    file(WRITE ${out_dir}/${name}.new "${${variable}}")
    file(COPY_FILE ${out_dir}/${name}.new ${out_dir}/${name} ONLY_IF_DIFFERENT)
    file(REMOVE ${out_dir}/${name}.new)
endforeach()
