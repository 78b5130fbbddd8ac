# FreeType, libpng, zlib and liblzma, compiled into the firmware from Debian's
# source packages (tools/install-deps.sh fetches them). Both builds compile
# them the same way: freestanding, against the C runtime of
# platform/CRuntime/include, with configuration headers generated from the
# packages' templates. Their globals then get the prefix kova_ (a map made
# from the host objects), so a host program that also loads the system's
# copies keeps the two apart.
#
# Targets: kova_freetype, kova_png, kova_zlib, kova_lzma (interfaces with
# the headers and the archives; kova_png brings kova_zlib, all bring
# kova_crt).
# KOVA_THIRDPARTY_UEFI_ARCHIVES: the archives of the UEFI target.
# KOVA_THIRDPARTY_UEFI_INCLUDE_FLAGS: the include flags of a UEFI-target
# source that includes their headers (kova_firmware_library's
# THIRDPARTY_SOURCES get them).

set(KOVA_DEPS_SOURCE_DIR ${PROJECT_SOURCE_DIR}/.deps/src CACHE PATH
    "Folder with the Debian sources of FreeType, libpng, zlib and xz-utils (tools/install-deps.sh fetches them)")

function(kova_find_package_source var package)
  file(GLOB candidates LIST_DIRECTORIES true ${KOVA_DEPS_SOURCE_DIR}/${package}-*)
  set(found "")
  foreach(dir IN LISTS candidates)
    if(IS_DIRECTORY ${dir})
      set(found ${dir})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "The source of the Debian package ${package} is not in ${KOVA_DEPS_SOURCE_DIR} "
                        "(KOVA_DEPS_SOURCE_DIR): run tools/install-deps.sh to fetch it.")
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# "<upstream> (Debian <package version>)" of an unpacked source package.
function(kova_package_version var dir upstream)
  file(STRINGS ${dir}/debian/changelog first LIMIT_COUNT 1)
  string(REGEX MATCH "\\(([^)]*)\\)" ignored "${first}")
  set(${var} "${upstream} (Debian ${CMAKE_MATCH_1})" PARENT_SCOPE)
endfunction()

kova_find_package_source(KOVA_FREETYPE_DIR freetype)
kova_find_package_source(KOVA_PNG_DIR libpng1.6)
kova_find_package_source(KOVA_ZLIB_DIR zlib)
kova_find_package_source(KOVA_XZ_DIR xz-utils)

file(STRINGS ${KOVA_FREETYPE_DIR}/include/freetype/freetype.h ft_version_lines
     REGEX "^#define FREETYPE_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*PATCH +([0-9]+).*" "\\1.\\2.\\3" ft_version "${ft_version_lines}")
file(STRINGS ${KOVA_PNG_DIR}/png.h png_version_line REGEX "^#define PNG_LIBPNG_VER_STRING ")
string(REGEX MATCH "\"([^\"]*)\"" ignored "${png_version_line}")
set(png_version ${CMAKE_MATCH_1})
file(STRINGS ${KOVA_ZLIB_DIR}/zlib.h zlib_version_line REGEX "^#define ZLIB_VERSION ")
string(REGEX MATCH "\"([^\"]*)\"" ignored "${zlib_version_line}")
set(zlib_version ${CMAKE_MATCH_1})
kova_package_version(KOVA_FREETYPE_VERSION ${KOVA_FREETYPE_DIR} ${ft_version})
kova_package_version(KOVA_PNG_VERSION ${KOVA_PNG_DIR} ${png_version})
kova_package_version(KOVA_ZLIB_VERSION ${KOVA_ZLIB_DIR} ${zlib_version})
file(STRINGS ${KOVA_XZ_DIR}/src/liblzma/api/lzma/version.h lzma_version_lines
     REGEX "^#define LZMA_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*PATCH +([0-9]+).*" "\\1.\\2.\\3" lzma_version
       "${lzma_version_lines}")
kova_package_version(KOVA_LZMA_VERSION ${KOVA_XZ_DIR} ${lzma_version})
message(STATUS "Firmware copies: FreeType ${KOVA_FREETYPE_VERSION}, libpng ${KOVA_PNG_VERSION}, "
               "zlib ${KOVA_ZLIB_VERSION}, liblzma ${KOVA_LZMA_VERSION}")

set(KOVA_THIRDPARTY_PREFIX kova_)
set(KOVA_CRT_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/platform/CRuntime/include)
set(tp_dir ${PROJECT_BINARY_DIR}/thirdparty)
set(KOVA_THIRDPARTY_CONFIG_DIR ${tp_dir}/include)
set(tp_prefix_header ${KOVA_THIRDPARTY_CONFIG_DIR}/kova_thirdparty_prefix.h)
set(tp_prefix_map ${tp_dir}/prefix.map)

# Search order: the runtime, the generated configuration, the packages.
set(KOVA_THIRDPARTY_INCLUDE_DIRS
    ${KOVA_CRT_INCLUDE_DIR} ${KOVA_THIRDPARTY_CONFIG_DIR}
    ${KOVA_FREETYPE_DIR}/include ${KOVA_PNG_DIR} ${KOVA_ZLIB_DIR} ${KOVA_XZ_DIR}/src/liblzma/api)

#
# Configuration.
#

# What the 2D layer uses of FreeType: TrueType outlines (sfnt, the
# TrueType driver), the smooth rasterizer, the stroker and the glyph
# objects. Light hinting is the auto-hinter's (it gives the side deltas);
# without the bytecode interpreter every build hints the same way.
set(ft_modules autofit_module_class tt_driver_class sfnt_module_class ft_smooth_renderer_class)
set(ft_options_off
    FT_CONFIG_OPTION_ENVIRONMENT_PROPERTIES FT_CONFIG_OPTION_SUBPIXEL_RENDERING
    FT_CONFIG_OPTION_USE_LZW FT_CONFIG_OPTION_USE_ZLIB
    FT_CONFIG_OPTION_POSTSCRIPT_NAMES FT_CONFIG_OPTION_ADOBE_GLYPH_LIST
    FT_CONFIG_OPTION_MAC_FONTS FT_CONFIG_OPTION_GUESSING_EMBEDDED_RFORK
    FT_CONFIG_OPTION_INCREMENTAL FT_CONFIG_OPTION_SVG
    TT_CONFIG_OPTION_EMBEDDED_BITMAPS TT_CONFIG_OPTION_COLOR_LAYERS
    TT_CONFIG_OPTION_POSTSCRIPT_NAMES TT_CONFIG_OPTION_SFNT_NAMES
    TT_CONFIG_OPTION_BYTECODE_INTERPRETER TT_CONFIG_OPTION_SUBPIXEL_HINTING
    TT_CONFIG_OPTION_GX_VAR_SUPPORT TT_CONFIG_OPTION_BDF
    AF_CONFIG_OPTION_CJK AF_CONFIG_OPTION_INDIC)
# No file access: fonts come from memory.
set(ft_options_on FT_CONFIG_OPTION_DISABLE_STREAM_SUPPORT)
set(ft_sources
    src/base/ftbase.c src/base/ftinit.c src/base/ftsystem.c src/base/ftdebug.c
    src/base/ftglyph.c src/base/ftbitmap.c src/base/ftstroke.c src/base/ftbbox.c
    src/truetype/truetype.c src/sfnt/sfnt.c src/smooth/smooth.c src/autofit/autofit.c)
list(TRANSFORM ft_sources PREPEND ${KOVA_FREETYPE_DIR}/)

# libpng reads only: no stdio, fixed-point arithmetic, the transforms a
# decoder to 8-bit BGRA needs, and the chunks it reads.
set(png_options
    "everything = off"
    "option READ on" "option SEQUENTIAL_READ on" "option SETJMP on"
    "option USER_MEM on" "option USER_LIMITS on" "option SET_USER_LIMITS on"
    "option FIXED_POINT on" "option FLOATING_ARITHMETIC off" "option FLOATING_POINT off"
    "option STDIO off" "option EASY_ACCESS on" "option ERROR_TEXT on" "option WARNINGS on"
    "option READ_EXPAND on" "option READ_STRIP_16_TO_8 on" "option READ_GRAY_TO_RGB on"
    "option READ_FILLER on" "option READ_BGR on" "option READ_PACK on"
    "option READ_tRNS on" "option READ_gAMA on" "option READ_sBIT on" "option READ_pHYs on")
set(png_sources png.c pngerror.c pngget.c pngmem.c pngread.c pngrio.c pngrtran.c pngrutil.c
    pngset.c pngtrans.c)
list(TRANSFORM png_sources PREPEND ${KOVA_PNG_DIR}/)

# zlib inflates only, with no C library of its own (Z_SOLO): libpng hands
# it its allocators.
set(zlib_sources inflate.c inftrees.c inffast.c adler32.c crc32.c zutil.c)
list(TRANSFORM zlib_sources PREPEND ${KOVA_ZLIB_DIR}/)

# liblzma decodes the 13-byte-header LZMA format only (the firmware's
# compression sections): no encoders, no .xz container, no checks, no
# threads. Its config.h lives in a folder of its own, seen by it alone.
set(lzma_defines HAVE_STDINT_H HAVE_INTTYPES_H HAVE_STDBOOL_H HAVE__BOOL HAVE_DECODER_LZMA1 SIZEOF_SIZE_T=8 NDEBUG)
set(lzma_sources common/common.c common/alone_decoder.c lz/lz_decoder.c lzma/lzma_decoder.c)
list(TRANSFORM lzma_sources PREPEND ${KOVA_XZ_DIR}/src/liblzma/)
set(tp_lzma_config_dir ${tp_dir}/lzma-config)
set(tp_lzma_config ${tp_lzma_config_dir}/config.h)
set(lzma_flags -DHAVE_CONFIG_H -I${tp_lzma_config_dir})
foreach(dir IN ITEMS liblzma/common liblzma/lz liblzma/lzma liblzma/rangecoder common)
  list(APPEND lzma_flags -I${KOVA_XZ_DIR}/src/${dir})
endforeach()

set(tp_ftoption ${KOVA_THIRDPARTY_CONFIG_DIR}/freetype/config/ftoption.h)
set(tp_ftmodule ${KOVA_THIRDPARTY_CONFIG_DIR}/freetype/config/ftmodule.h)
set(tp_pnglibconf ${KOVA_THIRDPARTY_CONFIG_DIR}/pnglibconf.h)
set(tp_png_dfa ${tp_dir}/kova-png.dfa)
list(JOIN png_options "\n" png_options_text)
file(CONFIGURE OUTPUT ${tp_png_dfa} CONTENT "${png_options_text}\n" @ONLY)
set(tp_config_script ${PROJECT_SOURCE_DIR}/cmake/ThirdPartyConfig.cmake)
add_custom_command(
  OUTPUT ${tp_ftoption}
  COMMAND ${CMAKE_COMMAND} -DMODE=freetype-options
          -DTEMPLATE=${KOVA_FREETYPE_DIR}/include/freetype/config/ftoption.h -DOUTPUT=${tp_ftoption}
          "-DOFF=${ft_options_off}" "-DON=${ft_options_on}" -DFOOTER=kova_thirdparty_prefix.h
          -P ${tp_config_script}
  DEPENDS ${KOVA_FREETYPE_DIR}/include/freetype/config/ftoption.h ${tp_config_script}
  COMMENT "FreeType ${KOVA_FREETYPE_VERSION}: the firmware's options"
  VERBATIM)
add_custom_command(
  OUTPUT ${tp_ftmodule}
  COMMAND ${CMAKE_COMMAND} -DMODE=freetype-modules
          -DTEMPLATE=${KOVA_FREETYPE_DIR}/include/freetype/config/ftmodule.h -DOUTPUT=${tp_ftmodule}
          "-DMODULES=${ft_modules}" -P ${tp_config_script}
  DEPENDS ${KOVA_FREETYPE_DIR}/include/freetype/config/ftmodule.h ${tp_config_script}
  COMMENT "FreeType ${KOVA_FREETYPE_VERSION}: the firmware's modules"
  VERBATIM)
find_program(KOVA_AWK NAMES gawk mawk awk REQUIRED)
set(tp_cpp ${CMAKE_C_COMPILER} -E -nostdinc -DZ_SOLO -I${KOVA_CRT_INCLUDE_DIR} -I${KOVA_ZLIB_DIR})
add_custom_command(
  OUTPUT ${tp_pnglibconf}
  COMMAND ${CMAKE_COMMAND} -DMODE=png -DSOURCE=${KOVA_PNG_DIR} -DOPTIONS=${tp_png_dfa}
          -DOUTPUT=${tp_pnglibconf} -DAWK=${KOVA_AWK} "-DCPP=${tp_cpp}" -DFOOTER=kova_thirdparty_prefix.h
          -P ${tp_config_script}
  DEPENDS ${tp_png_dfa} ${KOVA_PNG_DIR}/scripts/pnglibconf.dfa ${KOVA_PNG_DIR}/pngconf.h ${tp_config_script}
  COMMENT "libpng ${KOVA_PNG_VERSION}: the firmware's options"
  VERBATIM)
add_custom_command(
  OUTPUT ${tp_lzma_config}
  COMMAND ${CMAKE_COMMAND} -DMODE=lzma -DOUTPUT=${tp_lzma_config} "-DDEFINES=${lzma_defines}"
          -P ${tp_config_script}
  DEPENDS ${tp_config_script}
  COMMENT "liblzma ${KOVA_LZMA_VERSION}: the firmware's configuration"
  VERBATIM)
set(tp_config_headers ${tp_ftoption} ${tp_ftmodule} ${tp_pnglibconf} ${tp_lzma_config})

#
# Compiling.
#

set(tp_common_flags -DKOVA_THIRDPARTY_BUILD -DZ_SOLO -DFT2_BUILD_LIBRARY)
foreach(dir IN LISTS KOVA_THIRDPARTY_INCLUDE_DIRS)
  list(APPEND tp_common_flags -I${dir})
endforeach()

# The host side: position-independent like every host library. A
# sanitized build instruments them for addresses (their own undefined
# behaviour is not ours to mend); their warnings are their own.
set(tp_host_flags -std=gnu99 -ffreestanding -nostdinc -fno-stack-protector -fno-common
    -fvisibility=hidden -fPIC -O2 -g)
if(KOVA_SANITIZE)
  list(APPEND tp_host_flags -fsanitize=address -fno-omit-frame-pointer)
endif()

# kova_thirdparty_compile(<out-var> <objdir> <suffix> <compiler> FLAGS... SOURCES...)
function(kova_thirdparty_compile out objdir suffix compiler)
  cmake_parse_arguments(ARG "" "" "FLAGS;SOURCES" ${ARGN})
  set(objects "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(parent ${src} DIRECTORY)
    get_filename_component(parent ${parent} NAME)
    set(obj ${objdir}/${parent}_${name}${suffix})
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${compiler} ${ARG_FLAGS} ${tp_common_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${tp_config_headers}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${name}.c (${parent}) for the firmware"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

find_program(KOVA_HOST_OBJCOPY NAMES objcopy llvm-objcopy llvm-objcopy-14 REQUIRED)
find_program(KOVA_HOST_NM NAMES nm llvm-nm llvm-nm-14 REQUIRED)
set(tp_prefix_script ${PROJECT_SOURCE_DIR}/tools/prefix-symbols.sh)

set(tp_host_dir ${tp_dir}/host)
kova_thirdparty_compile(ft_host_objects ${tp_host_dir}/freetype .o ${CMAKE_C_COMPILER}
  FLAGS ${tp_host_flags} SOURCES ${ft_sources})
kova_thirdparty_compile(png_host_objects ${tp_host_dir}/png .o ${CMAKE_C_COMPILER}
  FLAGS ${tp_host_flags} SOURCES ${png_sources})
kova_thirdparty_compile(zlib_host_objects ${tp_host_dir}/zlib .o ${CMAKE_C_COMPILER}
  FLAGS ${tp_host_flags} SOURCES ${zlib_sources})
kova_thirdparty_compile(lzma_host_objects ${tp_host_dir}/lzma .o ${CMAKE_C_COMPILER}
  FLAGS ${tp_host_flags} ${lzma_flags} SOURCES ${lzma_sources})
set(tp_host_freetype ${tp_host_dir}/libkova_freetype.a)
set(tp_host_png ${tp_host_dir}/libkova_png.a)
set(tp_host_zlib ${tp_host_dir}/libkova_zlib.a)
set(tp_host_lzma ${tp_host_dir}/libkova_lzma.a)
add_custom_command(
  OUTPUT ${tp_host_freetype} ${tp_host_png} ${tp_host_zlib} ${tp_host_lzma} ${tp_prefix_map} ${tp_prefix_header}
  COMMAND ${tp_prefix_script} ${KOVA_HOST_NM} ${KOVA_HOST_OBJCOPY} ${CMAKE_AR} ${KOVA_THIRDPARTY_PREFIX}
          ${tp_host_dir}/prefixed --make-map ${tp_prefix_map} ${tp_prefix_header}
          --archive ${tp_host_freetype} ${ft_host_objects}
          --archive ${tp_host_png} ${png_host_objects}
          --archive ${tp_host_zlib} ${zlib_host_objects}
          --archive ${tp_host_lzma} ${lzma_host_objects}
  DEPENDS ${ft_host_objects} ${png_host_objects} ${zlib_host_objects} ${lzma_host_objects} ${tp_prefix_script}
  COMMENT "Prefixing FreeType ${KOVA_FREETYPE_VERSION}, libpng ${KOVA_PNG_VERSION}, zlib ${KOVA_ZLIB_VERSION}, "
          "liblzma ${KOVA_LZMA_VERSION}"
  VERBATIM)
add_custom_target(kova_thirdparty_host ALL DEPENDS ${tp_host_freetype} ${tp_host_png} ${tp_host_zlib} ${tp_host_lzma})

foreach(lib IN ITEMS freetype png zlib lzma)
  add_library(kova_${lib}_archive STATIC IMPORTED GLOBAL)
  set_target_properties(kova_${lib}_archive PROPERTIES IMPORTED_LOCATION ${tp_host_${lib}})
  add_dependencies(kova_${lib}_archive kova_thirdparty_host)
  add_library(kova_${lib} INTERFACE)
  target_include_directories(kova_${lib} SYSTEM INTERFACE ${KOVA_THIRDPARTY_INCLUDE_DIRS})
  target_compile_definitions(kova_${lib} INTERFACE Z_SOLO)
  add_dependencies(kova_${lib} kova_thirdparty_host)
  set_property(GLOBAL APPEND PROPERTY KOVA_FIRMWARE_LIBRARIES kova_${lib}_archive)
endforeach()
# The archives' own needs too, so that the runtime follows each of them on
# a link line however the archives end up ordered.
foreach(lib IN ITEMS freetype zlib lzma)
  set_property(TARGET kova_${lib}_archive PROPERTY INTERFACE_LINK_LIBRARIES kova_crt)
endforeach()
set_property(TARGET kova_png_archive PROPERTY INTERFACE_LINK_LIBRARIES kova_zlib_archive kova_crt)
target_link_libraries(kova_freetype INTERFACE kova_freetype_archive kova_crt)
target_link_libraries(kova_png INTERFACE kova_png_archive kova_zlib)
target_link_libraries(kova_zlib INTERFACE kova_zlib_archive kova_crt)
target_link_libraries(kova_lzma INTERFACE kova_lzma_archive kova_crt)

set(KOVA_THIRDPARTY_UEFI_INCLUDE_FLAGS "")
foreach(dir IN LISTS KOVA_THIRDPARTY_INCLUDE_DIRS)
  list(APPEND KOVA_THIRDPARTY_UEFI_INCLUDE_FLAGS -isystem ${dir})
endforeach()
list(APPEND KOVA_THIRDPARTY_UEFI_INCLUDE_FLAGS -DZ_SOLO)
# What such a source's compile waits for.
set(KOVA_THIRDPARTY_HEADERS ${tp_config_headers} ${tp_prefix_header})

# The UEFI side: the target flags of the images, renamed with the host
# map (so one prefix header serves both).
set(KOVA_THIRDPARTY_UEFI_ARCHIVES "")
if(KOVA_BUILD_UEFI)
  find_program(KOVA_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
  find_program(KOVA_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
  find_program(KOVA_LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
  # The target is UEFI, not Windows: the libraries must not take their
  # Windows paths (windows.h, the compiler's intrinsic headers).
  set(tp_uefi_flags ${KOVA_UEFI_C_FLAGS} -U_WIN32 -U_WIN64 -U_MSC_VER -U_MSC_FULL_VER)
  set(tp_uefi_dir ${tp_dir}/uefi)
  kova_thirdparty_compile(ft_uefi_objects ${tp_uefi_dir}/freetype .obj ${KOVA_UEFI_CLANG}
    FLAGS ${tp_uefi_flags} SOURCES ${ft_sources})
  kova_thirdparty_compile(png_uefi_objects ${tp_uefi_dir}/png .obj ${KOVA_UEFI_CLANG}
    FLAGS ${tp_uefi_flags} SOURCES ${png_sources})
  kova_thirdparty_compile(zlib_uefi_objects ${tp_uefi_dir}/zlib .obj ${KOVA_UEFI_CLANG}
    FLAGS ${tp_uefi_flags} SOURCES ${zlib_sources})
  kova_thirdparty_compile(lzma_uefi_objects ${tp_uefi_dir}/lzma .obj ${KOVA_UEFI_CLANG}
    FLAGS ${tp_uefi_flags} ${lzma_flags} SOURCES ${lzma_sources})
  set(KOVA_THIRDPARTY_UEFI_ARCHIVES
      ${tp_uefi_dir}/kova_freetype.lib ${tp_uefi_dir}/kova_png.lib ${tp_uefi_dir}/kova_zlib.lib
      ${tp_uefi_dir}/kova_lzma.lib)
  add_custom_command(
    OUTPUT ${KOVA_THIRDPARTY_UEFI_ARCHIVES}
    COMMAND ${tp_prefix_script} ${KOVA_LLVM_NM} ${KOVA_LLVM_OBJCOPY} ${KOVA_LLVM_AR} ${KOVA_THIRDPARTY_PREFIX}
            ${tp_uefi_dir}/prefixed --map ${tp_prefix_map}
            --archive ${tp_uefi_dir}/kova_freetype.lib ${ft_uefi_objects}
            --archive ${tp_uefi_dir}/kova_png.lib ${png_uefi_objects}
            --archive ${tp_uefi_dir}/kova_zlib.lib ${zlib_uefi_objects}
            --archive ${tp_uefi_dir}/kova_lzma.lib ${lzma_uefi_objects}
    DEPENDS ${ft_uefi_objects} ${png_uefi_objects} ${zlib_uefi_objects} ${lzma_uefi_objects} ${tp_prefix_map}
            ${tp_prefix_script}
    COMMENT "UEFI: prefixing FreeType ${KOVA_FREETYPE_VERSION}, libpng ${KOVA_PNG_VERSION}, zlib ${KOVA_ZLIB_VERSION}"
    VERBATIM)
  add_custom_target(kova_thirdparty_uefi ALL DEPENDS ${KOVA_THIRDPARTY_UEFI_ARCHIVES})
endif()
