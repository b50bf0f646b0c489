# Fails when a C++ source of the project differs from what clang-format makes of it.
#   cmake -DCLANG_FORMAT=<clang-format> -DROOT=<source tree> -P check-format.cmake
file(GLOB_RECURSE sources
    ${ROOT}/source/*.cpp ${ROOT}/source/*.h
    ${ROOT}/contract/*.cpp ${ROOT}/contract/*.h
    ${ROOT}/host/*.cpp ${ROOT}/host/*.h
    ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h
    ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h
    ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h
    ${ROOT}/fuzz/*.cpp ${ROOT}/fuzz/*.h)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
    RESULT_VARIABLE status ERROR_VARIABLE problems)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "not clang-formatted (run clang-format -i on these):\n${problems}")
endif()
