# Firmware code: the system folders and the platform layer. It is built
# for the Linux host like any other library, but as a UEFI image would be:
# no exceptions, no RTTI, no C or C++ library headers. Two checks keep it
# that way (see tests/CMakeLists.txt): its objects may need no symbol
# beyond what the platform provides, and every source also compiles for
# the x86_64 UEFI target.

set(KOVA_FIRMWARE_COMPILE_OPTIONS
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-stack-protector
    -fno-common
    -ffreestanding
    -nostdinc
    -fvisibility=hidden)
# gcc makes the statics of inline functions unique symbols, which keep a
# module loaded after dlclose; clang has no such symbols and no flag.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KOVA_FIRMWARE_COMPILE_OPTIONS -fno-gnu-unique)
endif()

# Flags of the compile-only check for the UEFI target.
set(KOVA_UEFI_TARGET_FLAGS
    --target=x86_64-unknown-windows
    -ffreestanding
    -fshort-wchar
    -mno-red-zone
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-stack-protector
    -mno-stack-arg-probe
    -nostdinc
    -std=c++17
    -Wall -Wextra -Werror -Wno-unused-parameter)

# Headers the build writes for firmware code, included by a path under
# this folder as sources are by theirs: the named string ids of the
# driver's package, "resources/DriverStringIds.h" (see resources/).
set(KOVA_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)
list(APPEND KOVA_UEFI_TARGET_FLAGS -I${KOVA_GENERATED_INCLUDE_DIR})

set_property(GLOBAL PROPERTY KOVA_FIRMWARE_LIBRARIES "")
set_property(GLOBAL PROPERTY KOVA_UEFI_SOURCES "")
set_property(GLOBAL PROPERTY KOVA_UEFI_THIRDPARTY_SOURCES "")

# kova_firmware_library(<name> SOURCES ... [HOST_SOURCES ...] [UEFI_SOURCES ...]
#                       [THIRDPARTY_SOURCES ...])
#   SOURCES       built for both the host and the UEFI target
#   HOST_SOURCES  only in the host build (the host side of the platform layer)
#   UEFI_SOURCES  only for the UEFI target (processor instructions, compiler support)
#   THIRDPARTY_SOURCES  built for both, the few that include the headers of
#                 FreeType or libpng: for the UEFI target they also get the C
#                 runtime's and those libraries' include folders (on the host
#                 linking kova_freetype or kova_png gives them)
function(kova_firmware_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HOST_SOURCES;UEFI_SOURCES;THIRDPARTY_SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_THIRDPARTY_SOURCES} ${ARG_HOST_SOURCES})
  kova_firmware_target(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${KOVA_GENERATED_INCLUDE_DIR})
  add_dependencies(${name} kova_string_ids)
  if(ARG_LIBRARIES)
    target_link_libraries(${name} PUBLIC ${ARG_LIBRARIES})
  endif()
  set_property(GLOBAL APPEND PROPERTY KOVA_FIRMWARE_LIBRARIES ${name})
  foreach(src IN LISTS ARG_SOURCES ARG_UEFI_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY KOVA_UEFI_SOURCES ${abs})
  endforeach()
  foreach(src IN LISTS ARG_THIRDPARTY_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY KOVA_UEFI_THIRDPARTY_SOURCES ${abs})
  endforeach()
endfunction()

# Firmware compile options for a target whose sources are firmware code
# (the driver image, stand-ins of simulated drivers).
function(kova_firmware_target name)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KOVA_FIRMWARE_COMPILE_OPTIONS}>)
endfunction()

# Lists the firmware libraries and the UEFI-target sources for the checks.
function(kova_write_firmware_manifest)
  get_property(libs GLOBAL PROPERTY KOVA_FIRMWARE_LIBRARIES)
  get_property(srcs GLOBAL PROPERTY KOVA_UEFI_SOURCES)
  get_property(thirdparty_srcs GLOBAL PROPERTY KOVA_UEFI_THIRDPARTY_SOURCES)
  set(lib_files "")
  foreach(lib IN LISTS libs)
    list(APPEND lib_files "$<TARGET_FILE:${lib}>")
  endforeach()
  list(JOIN lib_files "\n" lib_text)
  list(JOIN srcs "\n" src_text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/firmware-libraries.txt CONTENT "${lib_text}\n")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/uefi-sources.txt CONTENT "${src_text}\n")
  list(JOIN thirdparty_srcs "\n" thirdparty_text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/uefi-thirdparty-sources.txt CONTENT "${thirdparty_text}\n")
endfunction()
