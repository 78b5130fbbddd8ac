# Writes a configuration header of an outside library at build time: the
# package's own template with the firmware's changes, so no third-party
# file is kept in the repository.
#
# cmake -DMODE=freetype-options -DTEMPLATE=ftoption.h -DOUTPUT=... -DOFF=a;b -DON=c -P ThirdPartyConfig.cmake
# cmake -DMODE=freetype-modules -DTEMPLATE=ftmodule.h -DOUTPUT=... -DMODULES=a;b -P ...
# cmake -DMODE=png -DSOURCE=<libpng> -DOPTIONS=<dfa> -DOUTPUT=... -DAWK=awk -DCPP=cc;-E;... -P ...
# cmake -DMODE=lzma -DOUTPUT=config.h -DDEFINES=NAME;NAME=VALUE -P ...  (liblzma has no template)
# Every header but the module list ends by including the prefix header
# (FOOTER), except while the library itself is compiled.

function(append_footer text_var)
  if(FOOTER)
    set(${text_var} "${${text_var}}
/* The firmware's copies carry a symbol prefix: the same names reach them. */
#ifndef KOVA_THIRDPARTY_BUILD
#include <${FOOTER}>
#endif
" PARENT_SCOPE)
  endif()
endfunction()

function(write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

if(MODE STREQUAL "freetype-options")
  file(READ ${TEMPLATE} text)
  foreach(name IN LISTS OFF)
    string(REGEX MATCHALL "\n#define ${name}([ \t][^\n]*|)\n" found "${text}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${TEMPLATE}: expected one active '#define ${name}', found ${count}")
    endif()
    string(REGEX REPLACE "\n#define ${name}([ \t][^\n]*|)\n" "\n/* #define ${name}\\1 (off in the firmware) */\n" text "${text}")
  endforeach()
  foreach(name IN LISTS ON)
    string(REGEX MATCHALL "\n/\\* #define ${name} \\*/\n" found "${text}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${TEMPLATE}: expected one '/* #define ${name} */', found ${count}")
    endif()
    string(REGEX REPLACE "\n/\\* #define ${name} \\*/\n" "\n#define ${name} /* on in the firmware */\n" text "${text}")
  endforeach()
  append_footer(text)
  write_if_changed(${OUTPUT} "${text}")
elseif(MODE STREQUAL "freetype-modules")
  # The template lists every module; keep the ones the firmware compiles.
  file(STRINGS ${TEMPLATE} lines)
  set(text "/* Generated from ${TEMPLATE}. */\n")
  foreach(module IN LISTS MODULES)
    set(found "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^FT_USE_MODULE\\( *[A-Za-z_]+ *, *${module} *\\)")
        set(found "${line}")
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${TEMPLATE}: no module ${module}")
    endif()
    string(APPEND text "${found}\n")
  endforeach()
  write_if_changed(${OUTPUT} "${text}")
elseif(MODE STREQUAL "png")
  # libpng's own configuration pipeline (scripts/pnglibconf.mak).
  get_filename_component(work ${OUTPUT} DIRECTORY)
  set(work ${work}/pnglibconf.work)
  file(MAKE_DIRECTORY ${work})
  execute_process(
    COMMAND ${AWK} -f ${SOURCE}/scripts/options.awk out=${work}/pnglibconf.pre version=search
            ${SOURCE}/pngconf.h ${SOURCE}/scripts/pnglibconf.dfa ${OPTIONS}
    RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "libpng options: ${rc}")
  endif()
  execute_process(COMMAND ${AWK} -f ${SOURCE}/scripts/options.awk out=${work}/pnglibconf.dfn ${work}/pnglibconf.pre
    RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "libpng options: ${rc}")
  endif()
  file(WRITE ${work}/pnglibconf.c "#include \"pnglibconf.dfn\"\n")
  execute_process(COMMAND ${CPP} -I${work} ${work}/pnglibconf.c OUTPUT_FILE ${work}/pnglibconf.out RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "libpng options: preprocessing failed")
  endif()
  execute_process(COMMAND ${AWK} -f ${SOURCE}/scripts/dfn.awk out=${work}/pnglibconf.h ${work}/pnglibconf.out
    RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "libpng options: ${rc}")
  endif()
  file(READ ${work}/pnglibconf.h text)
  append_footer(text)
  write_if_changed(${OUTPUT} "${text}")
elseif(MODE STREQUAL "lzma")
  set(text "/* liblzma's configuration in the firmware (written by the build). */\n")
  foreach(define IN LISTS DEFINES)
    if(define MATCHES "^([A-Za-z0-9_]+)=(.*)$")
      string(APPEND text "#define ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
    else()
      string(APPEND text "#define ${define} 1\n")
    endif()
  endforeach()
  write_if_changed(${OUTPUT} "${text}")
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
