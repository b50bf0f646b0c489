# GoogleTest and Google Benchmark for the tests and benchmarks.
#
# Debian's prebuilt libraries are compiled with GCC against libstdc++, so they serve only a build
# that uses libstdc++ for this machine. A build with another C++ standard library (clang with
# libc++, or the Windows cross build) compiles them from the sources Debian ships instead, with
# the project's compiler and flags. zelk-sim takes pugixml the same way (tools/zelk-sim).

include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <version>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
int main() {}
]] ZELK_USES_LIBCXX)

if(CMAKE_CROSSCOMPILING OR ZELK_USES_LIBCXX)
    set(ZELK_PREBUILT_TEST_LIBRARIES OFF)
else()
    set(ZELK_PREBUILT_TEST_LIBRARIES ON)
endif()

# GoogleTest from ZELK_GOOGLETEST_SOURCE defines GTest::gtest and GTest::gtest_main, as
# find_package(GTest) does for the prebuilt libraries.
function(zelk_find_googletest)
    if(ZELK_PREBUILT_TEST_LIBRARIES)
        find_package(GTest REQUIRED)
        return()
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ZELK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

# Sets ZELK_HAVE_BENCHMARK in the caller: false, with a note, when a libc++ build finds no sources.
function(zelk_find_benchmark)
    if(ZELK_PREBUILT_TEST_LIBRARIES)
        find_package(benchmark REQUIRED)
        set(ZELK_HAVE_BENCHMARK ON PARENT_SCOPE)
        return()
    endif()
    if(NOT EXISTS ${ZELK_BENCHMARK_SOURCE}/CMakeLists.txt)
        message(STATUS "Benchmarks left out: this standard library needs Google Benchmark built "
                       "from source, and ZELK_BENCHMARK_SOURCE (${ZELK_BENCHMARK_SOURCE}) has none "
                       "(tools/deps.sh fetches Debian's)")
        set(ZELK_HAVE_BENCHMARK OFF PARENT_SCOPE)
        return()
    endif()
    set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
    # Debian's patches stop it reading git tags for its version; this makes it take its own.
    set(GIT_VERSION 0.0.0)
    add_subdirectory(${ZELK_BENCHMARK_SOURCE} ${CMAKE_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL)
    set(ZELK_HAVE_BENCHMARK ON PARENT_SCOPE)
endfunction()
