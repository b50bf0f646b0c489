# FreeType, libpng and libdeflate for zelk-sim's PNG preview, as the targets zelk_freetype,
# zelk_png and zelk_libdeflate.
#
# A native build takes Debian's libraries. Debian has them for this machine only, so a cross build
# compiles them here, as static libraries, from Debian's source packages (zlib, libpng1.6,
# freetype, libdeflate), which tools/deps.sh unpacks into the ZELK_*_SOURCE folders: the same
# sources as Debian's libraries, so the preview paints the same pixels. Only the files the preview
# needs are compiled, with the project's compiler but not its warnings (their headers are SYSTEM
# headers to us); nothing is configured or fetched at build time.

if(NOT CMAKE_CROSSCOMPILING)
    find_package(Freetype REQUIRED)
    find_package(PNG REQUIRED)
    # Debian's libdeflate gives a pkg-config file.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
    add_library(zelk_freetype INTERFACE)
    target_link_libraries(zelk_freetype INTERFACE Freetype::Freetype)
    add_library(zelk_png INTERFACE)
    target_link_libraries(zelk_png INTERFACE PNG::PNG)
    add_library(zelk_libdeflate INTERFACE)
    target_link_libraries(zelk_libdeflate INTERFACE PkgConfig::LIBDEFLATE)
    return()
endif()

enable_language(C)

# Stops configuring when FOLDER (the setting VARIABLE) lacks FILE.
function(zelk_require_source variable file package)
    if(NOT EXISTS ${${variable}}/${file})
        message(FATAL_ERROR "zelk-sim's preview: this build compiles ${package}, and ${variable} "
                            "(${${variable}}) has no ${file} (tools/deps.sh fetches Debian's "
                            "${package} sources)")
    endif()
endfunction()
zelk_require_source(ZELK_ZLIB_SOURCE zlib.h zlib)
zelk_require_source(ZELK_LIBPNG_SOURCE png.h libpng1.6)
zelk_require_source(ZELK_FREETYPE_SOURCE include/freetype/freetype.h freetype)
zelk_require_source(ZELK_LIBDEFLATE_SOURCE libdeflate.h libdeflate)

# zlib, for libpng: its inflate and deflate, not the gz* file functions.
set(zlib_files adler32.c compress.c crc32.c deflate.c infback.c inffast.c inflate.c inftrees.c
               trees.c uncompr.c zutil.c)
list(TRANSFORM zlib_files PREPEND ${ZELK_ZLIB_SOURCE}/)
add_library(zelk_zlib STATIC ${zlib_files})
target_include_directories(zelk_zlib SYSTEM PUBLIC ${ZELK_ZLIB_SOURCE})
zelk_record_source("zlib" ${ZELK_ZLIB_SOURCE} "compression, for libpng and FreeType")

# libpng with its default configuration, the one Debian's is built with.
set(png_files png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c
              pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)
list(TRANSFORM png_files PREPEND ${ZELK_LIBPNG_SOURCE}/)
configure_file(${ZELK_LIBPNG_SOURCE}/scripts/pnglibconf.h.prebuilt
               ${CMAKE_BINARY_DIR}/libpng/pnglibconf.h COPYONLY)
add_library(zelk_png STATIC ${png_files})
target_include_directories(zelk_png SYSTEM PUBLIC ${ZELK_LIBPNG_SOURCE} ${CMAKE_BINARY_DIR}/libpng)
target_link_libraries(zelk_png PUBLIC zelk_zlib)
zelk_record_source("libpng" ${ZELK_LIBPNG_SOURCE} "writes zelk-sim's PNG previews")

# FreeType with what drawing TrueType text needs: the TrueType driver, the SFNT tables, the
# anti-aliasing rasterizer (cmake/freetype-modules.h lists them) and gzip through our zlib.
# Debian's build has every module, but a TrueType font with hinting instructions, as DejaVu Sans
# is, goes through these alone.
set(freetype_files base/ftsystem.c base/ftinit.c base/ftdebug.c base/ftbase.c base/ftbitmap.c
                   gzip/ftgzip.c truetype/truetype.c sfnt/sfnt.c smooth/smooth.c)
list(TRANSFORM freetype_files PREPEND ${ZELK_FREETYPE_SOURCE}/src/)
add_library(zelk_freetype STATIC ${freetype_files})
target_include_directories(zelk_freetype SYSTEM PUBLIC ${ZELK_FREETYPE_SOURCE}/include)
target_include_directories(zelk_freetype PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(zelk_freetype PRIVATE FT2_BUILD_LIBRARY FT_CONFIG_OPTION_SYSTEM_ZLIB
                                                 "FT_CONFIG_MODULES_H=<freetype-modules.h>")
target_link_libraries(zelk_freetype PRIVATE zelk_zlib)
# FreeType's license (the FreeType License, which we take it under) asks for this credit in the
# documentation; the year is that of the sources'.
file(STRINGS ${ZELK_FREETYPE_SOURCE}/include/freetype/freetype.h freetype_copyright
     REGEX "Copyright \\(C\\) [0-9-]+ by" LIMIT_COUNT 1)
string(REGEX REPLACE ".*[ -]([0-9]+) by.*" "\\1" freetype_year "${freetype_copyright}")
zelk_record_source("FreeType" ${ZELK_FREETYPE_SOURCE} "draws the previews' text"
    CREDIT "Portions of this software are copyright © ${freetype_year} The FreeType Project (www.freetype.org).  All rights reserved.")

# libdeflate: compression and the CRC, with the x86 code paths it picks at run time.
set(libdeflate_files adler32.c crc32.c deflate_compress.c utils.c zlib_compress.c
                     x86/cpu_features.c)
list(TRANSFORM libdeflate_files PREPEND ${ZELK_LIBDEFLATE_SOURCE}/lib/)
add_library(zelk_libdeflate STATIC ${libdeflate_files})
target_include_directories(zelk_libdeflate SYSTEM PUBLIC ${ZELK_LIBDEFLATE_SOURCE})
zelk_record_source("libdeflate" ${ZELK_LIBDEFLATE_SOURCE} "compresses the PNG previews")
