# Set-up of the Windows cross build (see cmake/mingw-w64-x86_64.cmake): the Wine prefix the tests
# run in, and GoogleTest built from the Debian sources with the cross compiler.

# Creating a Wine prefix takes several seconds; do it once, here, so no test pays for it.
if(NOT EXISTS ${ZELK_WINE_PREFIX}/system.reg)
    message(STATUS "Creating the Wine prefix ${ZELK_WINE_PREFIX}")
    # wineboot returns before the registry is written; wineserver -w waits for it.
    execute_process(
        COMMAND env WINEPREFIX=${ZELK_WINE_PREFIX} WINEDEBUG=-all ${ZELK_WINE} wineboot --init
        COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    execute_process(
        COMMAND env WINEPREFIX=${ZELK_WINE_PREFIX} ${ZELK_WINESERVER} -w
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT EXISTS ${ZELK_WINE_PREFIX}/system.reg)
        message(FATAL_ERROR "wineboot could not create ${ZELK_WINE_PREFIX} (status ${status})")
    endif()
endif()

# Test programs open build-tree files by absolute path; under Wine this machine's root is drive Z:.
set(ZELK_TEST_PATH_PREFIX "Z:")

# Debian ships GoogleTest as sources for exactly this: building it with the project's compiler.
# They define GTest::gtest and GTest::gtest_main, as find_package(GTest) does natively.
set(ZELK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZELK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
