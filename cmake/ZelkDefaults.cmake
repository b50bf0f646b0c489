# Compiler settings: the project's own targets' (zelk_defaults, which every target of ours gets),
# and the few that every target gets.

# A sanitizer build (ZELK_SANITIZE) instruments every target, bundled GoogleTest and Google
# Benchmark included, and stops at the first report; frame pointers keep its stack traces whole.
if(ZELK_SANITIZE)
    list(JOIN ZELK_SANITIZE "," sanitizers)
    add_compile_options(-fno-omit-frame-pointer -fsanitize=${sanitizers} -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${sanitizers})
endif()

# The fuzz targets learn which inputs reach new code from coverage instrumentation, which the host
# library and the plugin module need as much as the targets themselves.
if(ZELK_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A reproducible build (ZELK_REPRODUCIBLE) writes the source folder as `.` in debug information,
# and the build folder as `build` where it is outside the sources (point a debugger at the
# sources, e.g. gdb's `directory`); a Windows link stamps no time into the PE header. __FILE__ is folder-free in every build already (below). For
# every target, pugixml's included.
if(ZELK_REPRODUCIBLE)
    add_compile_options("-fdebug-prefix-map=${CMAKE_BINARY_DIR}=build"
                        "-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.")
    if(MINGW)
        add_link_options(-Wl,--no-insert-timestamp)
    endif()
endif()

# The settings of the project's own code: its warnings, floating-point arithmetic exactly as
# written (no fused multiply-add, which clang would otherwise form within an expression), so
# ratings come out bit-for-bit the same in every build, and __FILE__ relative to the source root,
# so no binary carries the folder it was built in. zelk_defaults_everywhere gives them to every
# target of ours, once: a target that asked for them by hand has them already.
function(zelk_defaults target)
    get_target_property(done ${target} ZELK_DEFAULTS)
    if(done)
        return()
    endif()
    set_target_properties(${target} PROPERTIES ZELK_DEFAULTS ON)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
        -ffp-contract=off "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
    if(ZELK_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# True in OUT when TARGET compiles a file of the source tree. What it compiles from elsewhere
# (GoogleTest, Google Benchmark, pugixml and the preview's libraries, from Debian's sources) is
# others' code, built with its own warnings.
function(zelk_compiles_own_code target out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "^\\$<")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} NORMALIZE own)
            if(own)
                set(${out} ON PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
    set(${out} OFF PARENT_SCOPE)
endfunction()

# Gives zelk_defaults to every library and program of the project's own code defined in FOLDER
# and the folders under it; the top-level CMakeLists.txt calls it once, at its end, so that no
# target has to ask. Folders outside the source tree (GoogleTest's, Google Benchmark's) are
# others'.
function(zelk_defaults_everywhere folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|(STATIC|SHARED|MODULE|OBJECT)_LIBRARY)$")
            zelk_compiles_own_code(${target} own)
            if(own)
                zelk_defaults(${target})
            endif()
        endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subfolder} NORMALIZE inside)
        if(inside)
            zelk_defaults_everywhere(${subfolder})
        endif()
    endforeach()
endfunction()

# Code compiled for a plugin module: nothing visible outside the module unless marked so, and
# -fno-gnu-unique, which keeps dlclose able to unload the module (clang makes no unique symbols).
function(zelk_plugin_objects target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
endfunction()

# A plugin module: a loadable library named exactly NAME.so (NAME.dll on Windows) that shows the
# loader nothing but its three entry points.
function(zelk_plugin_module target)
    set_target_properties(${target} PROPERTIES PREFIX "")
    zelk_plugin_objects(${target})
    if(NOT WIN32)
        # The version script hides whatever the standard library's headers mark visible.
        target_link_options(${target} PRIVATE
            -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin-exports.map)
        # Every symbol resolved at link time, except in clang sanitizer builds, whose runtime
        # lives in the executable and resolves the module's sanitizer calls at load.
        if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND ZELK_SANITIZE))
            target_link_options(${target} PRIVATE -Wl,-z,defs)
        endif()
        set_property(TARGET ${target} APPEND PROPERTY
            LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin-exports.map)
    endif()
endfunction()

# clang writes DWARF 5 debug information by default, which Valgrind 3.19 (Debian 12's, used by the
# memcheck tests) cannot read; DWARF 4 serves every debugger. Applies to every target, bundled
# GoogleTest and Google Benchmark included. (The option sets the version only; it turns no
# debug information on.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fdebug-default-version=4)
endif()
