# Set-up of the Windows cross build's tests (see cmake/mingw-w64-x86_64.cmake): the Wine prefix
# they run in.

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
