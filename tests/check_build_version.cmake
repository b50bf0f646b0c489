# The build's version (cmake/write-build-version.cmake) in each state a checkout can be in: a
# small repository of its own is taken from release to release, edited, cloned shallow and copied
# without git. Called by ctest as
#   cmake -DGIT=<git> -DSCRIPT=<write-build-version.cmake> -DWORKDIR=<fresh folder>
#         -P check_build_version.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR}/repo)
set(repo ${WORKDIR}/repo)
# git as it comes, whatever the user's settings (signing, hooks, another default branch).
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
foreach(who AUTHOR COMMITTER)
    set(ENV{GIT_${who}_NAME} "Build version test")
    set(ENV{GIT_${who}_EMAIL} "test@example.invalid")
endforeach()

function(git)
    execute_process(COMMAND ${GIT} -C ${repo} ${ARGN} OUTPUT_VARIABLE out
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "git ${ARGN}: ${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

# Commits CMakeLists.txt holding the project line LINE and a line of its own, which makes each
# commit new.
set(count 0)
function(commit line)
    math(EXPR count "${count} + 1")
    set(count ${count} PARENT_SCOPE)
    file(WRITE ${repo}/CMakeLists.txt "${line}\n# ${count}\n")
    git(add CMakeLists.txt)
    git(commit -q -m "Commit ${count}")
endfunction()

# The version and the record of DIR with RELEASE as the project's version; WANT may name the
# commit's short hash as @.
set(problems "")
function(expect dir release want)
    git(rev-parse HEAD)
    set(head ${out})
    string(SUBSTRING ${head} 0 7 short)
    string(REPLACE "@" "g${short}" want "${want}")
    execute_process(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${dir} -D RELEASE=${release}
                            -D OUT_DIR=${WORKDIR} -P ${SCRIPT}
                    RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${SCRIPT} failed: ${err}")
    endif()
    include(${WORKDIR}/checkout.cmake)
    file(READ ${WORKDIR}/zelk_build_version.h header)
    if(NOT build_version STREQUAL want)
        string(APPEND problems "${dir} at ${release}: version ${build_version}, expected ${want}\n")
    endif()
    string(FIND "${header}" "\n#define ZELK_BUILD_VERSION \"${build_version}\"\n" found)
    if(found EQUAL -1)
        string(APPEND problems "${dir} at ${release}: the header states another version\n")
    endif()
    # BUILDINFO's commit and Commit-Modified say what the version says.
    set(want_commit ${head})
    if(want STREQUAL "${release}+unknown")
        set(want_commit "unknown (not built from a git checkout)")
    endif()
    set(modified "")
    if(want MATCHES "dirty$")
        set(modified yes)
    endif()
    if(NOT commit STREQUAL want_commit OR NOT commit_modified STREQUAL modified)
        string(APPEND problems "${dir} at ${release}: commit ${commit}, modified "
                               "'${commit_modified}', expected ${want_commit}, '${modified}'\n")
    endif()
    set(problems "${problems}" PARENT_SCOPE)
endfunction()

git(init -q)
commit("project(ZELKPlugin VERSION 1.0 LANGUAGES CXX)")
expect(${repo} 1.0 "1.0")
file(APPEND ${repo}/CMakeLists.txt "# an edit\n")
expect(${repo} 1.0 "1.0+dirty")
# Another change to the project line leaves the version, and the release commit, as they were.
commit("project(ZELKPlugin VERSION 1.0 LANGUAGES C CXX)")
commit("project(ZELKPlugin VERSION 1.0 LANGUAGES C CXX)")
expect(${repo} 1.0 "1.0+2.@")
file(APPEND ${repo}/CMakeLists.txt "# an edit\n")
expect(${repo} 1.0 "1.0+2.@.dirty")
# A file nobody tracks is no change.
git(checkout -q CMakeLists.txt)
file(WRITE ${repo}/untracked.txt "")
expect(${repo} 1.0 "1.0+2.@")
# The next release counts from the commit that writes it, and so does a version taken back (the
# 1.0 in 1.0.1 is not 1.0).
commit("project(ZELKPlugin VERSION 1.0.1 LANGUAGES C CXX)")
expect(${repo} 1.0.1 "1.0.1")
commit("project(ZELKPlugin VERSION 1.0.1 LANGUAGES C CXX)")
expect(${repo} 1.0.1 "1.0.1+1.@")
commit("project(ZELKPlugin VERSION 1.0 LANGUAGES C CXX)")
expect(${repo} 1.0 "1.0")
# A version written but not committed.
file(WRITE ${repo}/CMakeLists.txt "project(ZELKPlugin VERSION 1.1 LANGUAGES C CXX)\n")
expect(${repo} 1.1 "1.1+unknown.@.dirty")
git(checkout -q CMakeLists.txt)

# A shallow clone holds the commit but not those before it.
execute_process(COMMAND ${GIT} clone -q --depth 1 file://${repo} ${WORKDIR}/shallow
                COMMAND_ERROR_IS_FATAL ANY)
expect(${WORKDIR}/shallow 1.0 "1.0+unknown.@")

# The files alone, unpacked inside another repository.
file(WRITE ${repo}/unpacked/CMakeLists.txt "project(ZELKPlugin VERSION 1.0 LANGUAGES CXX)\n")
expect(${repo}/unpacked 1.0 "1.0+unknown")

if(problems)
    message(FATAL_ERROR "${problems}")
endif()
