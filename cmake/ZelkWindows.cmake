# A Windows cross build's programs run on this machine under Wine (Debian wine64): the tests, and
# zelk-sim where the tests play it. Included before any target is made, so that every executable
# target takes the emulator.

set(ZELK_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's loader, which runs the built programs")
set(ZELK_WINESERVER /usr/lib/wine/wineserver CACHE FILEPATH "Wine's server")
# A prefix of the build's own, inside the build folder, so that no run touches the user's.
set(ZELK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ZELK_WINE} ${ZELK_WINE_PREFIX})
endif()

# Test programs open build-tree files by absolute path; under Wine this machine's root is drive Z:.
set(ZELK_TEST_PATH_PREFIX "Z:")

# Wine maps a program or DLL whose sections start at page-aligned offsets in the file, and reads
# every other one whole into memory, debug information included: about 0.08 s and 30 MB for each
# start of zelk-sim, and again for each load of a fixture DLL in the validator's cycles. MinGW's
# linker aligns sections to 512 bytes unless told otherwise. Windows loads either alike; a build
# with tests is the one whose programs run under Wine (the release kits have no debug information).
if(ZELK_BUILD_TESTS)
    add_link_options(LINKER:--file-alignment,0x1000)
endif()

# Creating a Wine prefix takes several seconds; do it once, here, so no test pays for it. Only a
# build with tests runs anything.
if(ZELK_BUILD_TESTS AND NOT EXISTS ${ZELK_WINE_PREFIX}/system.reg)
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
