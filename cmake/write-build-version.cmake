# Works out which commit the sources are and how far past the release it is, and writes it where
# the build reads it (cmake/ZelkKitRecord.cmake runs this on every build):
#
#     cmake -D SOURCE_DIR=DIR -D RELEASE=X.Y -D OUT_DIR=DIR -P write-build-version.cmake
#
#     OUT_DIR/zelk_build_version.h   ZELK_BUILD_VERSION, which zelk-sim --version prints and the
#                                    kits are named after (tools/release.sh)
#     OUT_DIR/checkout.cmake         the commit, whether files changed since it and the version,
#                                    for BUILDINFO (cmake/write-kit-record.cmake)
#
# The version is RELEASE, the project's (CMakeLists.txt), followed by how far past the release
# commit the build is, as git describe says it, in Semantic Versioning's build-metadata form:
#
#     1.0                     the release commit itself
#     1.0+34.gb844f6e         34 commits past it, at commit b844f6e
#     1.0+34.gb844f6e.dirty   the same with files changed since the commit (BUILDINFO's
#                             Commit-Modified); at the release commit, 1.0+dirty
#     1.0+unknown.gb844f6e    a shallow clone, which may lack any of the commits in between
#     1.0+unknown             no git checkout of these sources: a copy of the files, which may be
#                             of any commit
#
# The release commit is the last one that changed how often CMakeLists.txt states RELEASE as the
# project's version, that is the one that wrote it: a release is made by writing its version
# (docs/releases.md); for a release made before that, the commit named below. Tags are not read: a clone may carry them or not, and one commit must give
# the same version, and so the same kits, in every clone of it. The commit is named by its first
# seven hex digits, always seven: git describe lengthens an abbreviation another object shares,
# which depends on what else the clone holds.
cmake_minimum_required(VERSION 3.25)

# The releases made before a release was the commit that writes its version. 1.0's version was
# written by the first commit, long before 1.0: 1.0 is e8df265, the commit CHANGELOG.md dates it
# by (the last one before the first change it lists as unreleased).
set(released_1.0 e8df265a7bad6974d6aaaa0e9d913389f93dc8bd)

# A git command in SOURCE_DIR: its output in `out`, and `status`.
function(git_output)
    execute_process(COMMAND ${git} -C ${SOURCE_DIR} ${ARGN} OUTPUT_VARIABLE out
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    set(out "${out}" PARENT_SCOPE)
    set(status "${status}" PARENT_SCOPE)
endfunction()

set(commit "unknown (not built from a git checkout)")
set(commit_modified "")
set(version "${RELEASE}+unknown")
find_program(git git)
if(git)
    git_output(rev-parse --show-toplevel HEAD)
    set(checkout "")
    if(status EQUAL 0 AND out MATCHES "^([^\n]+)\n([0-9a-f]+)$")
        set(head ${CMAKE_MATCH_2})
        # A copy of the sources unpacked inside another repository is not a checkout of them.
        file(REAL_PATH "${CMAKE_MATCH_1}" top)
        file(REAL_PATH "${SOURCE_DIR}" source)
        if(top STREQUAL source)
            set(checkout ${head})
        endif()
    endif()
    if(checkout)
        set(commit ${head})
        git_output(status --porcelain --untracked-files=no)
        if(NOT out STREQUAL "")
            set(commit_modified yes)
        endif()
        string(SUBSTRING ${head} 0 7 short)
        set(metadata "unknown.g${short}")
        git_output(rev-parse --is-shallow-repository)
        if(out STREQUAL "false")
            string(REPLACE "." "[.]" pattern "${RELEASE}")
            git_output(log -1 --format=%H --pickaxe-regex
                       "-S^project[(]ZELKPlugin VERSION ${pattern}[ )]" HEAD -- CMakeLists.txt)
            set(release ${out})
            set(found ${status})
            # A release made before the rule above, when this history holds its commit.
            if(DEFINED released_${RELEASE})
                git_output(cat-file -e "${released_${RELEASE}}^{commit}")
                if(status EQUAL 0)
                    set(release ${released_${RELEASE}})
                    set(found 0)
                endif()
            endif()
            if(found EQUAL 0 AND release)
                git_output(rev-list --count ${release}..HEAD)
                if(status EQUAL 0 AND out EQUAL 0)
                    set(metadata "")
                elseif(status EQUAL 0)
                    set(metadata "${out}.g${short}")
                endif()
            endif()
        endif()
        if(commit_modified)
            string(APPEND metadata ".dirty")
            string(REGEX REPLACE "^[.]" "" metadata "${metadata}")
        endif()
        set(version "${RELEASE}")
        if(metadata)
            string(APPEND version "+${metadata}")
        endif()
    endif()
endif()

# Rewritten only when they change, so that zelk-sim is compiled again only then.
file(WRITE ${OUT_DIR}/zelk_build_version.h.new
"// This build's version, written by cmake/write-build-version.cmake.
#pragma once
#define ZELK_BUILD_VERSION \"${version}\"
")
file(WRITE ${OUT_DIR}/checkout.cmake.new
"set(commit [==[${commit}]==])
set(commit_modified [==[${commit_modified}]==])
set(build_version [==[${version}]==])
")
foreach(name zelk_build_version.h checkout.cmake)
    file(COPY_FILE ${OUT_DIR}/${name}.new ${OUT_DIR}/${name} ONLY_IF_DIFFERENT)
    file(REMOVE ${OUT_DIR}/${name}.new)
endforeach()
