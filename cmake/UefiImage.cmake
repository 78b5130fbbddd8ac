# PE32+ images for the x86_64 UEFI target, built beside the host build with
# clang and lld-link: every source is compiled with the target flags of
# the compile check, then linked with no library at all.

find_program(KOVA_UEFI_CLANGXX NAMES clang++ clang++-14)
find_program(KOVA_UEFI_CLANG NAMES clang clang-14)
find_program(KOVA_UEFI_LLD_LINK NAMES lld-link lld-link-14)
if(KOVA_UEFI_CLANGXX AND KOVA_UEFI_CLANG AND KOVA_UEFI_LLD_LINK)
  set(kova_uefi_default ON)
else()
  set(kova_uefi_default OFF)
endif()
option(KOVA_BUILD_UEFI "Build the PE32+ images of the UEFI target" ${kova_uefi_default})

set(KOVA_UEFI_IMAGE_FLAGS ${KOVA_UEFI_TARGET_FLAGS} -O2)
# The outside libraries' C sources (cmake/ThirdParty.cmake), with the same
# target flags; a section per function lets the link keep only what is used.
set(KOVA_UEFI_C_FLAGS --target=x86_64-unknown-windows -std=gnu99 -ffreestanding -nostdinc -fshort-wchar
    -mno-red-zone -fno-stack-protector -mno-stack-arg-probe -ffunction-sections -fdata-sections -O2)

# kova_uefi_image(<name> OUTPUT <file.efi> SUBSYSTEM <lld-link subsystem>
#                 SOURCES ... [LINK_INPUTS ...] [WHOLE_ARCHIVES ...] [DEPENDS ...])
#   LINK_INPUTS     files handed to the linker as they are (resource files)
#   WHOLE_ARCHIVES  archives linked member by member, so every symbol each
#                   member needs must be found (the outside libraries)
function(kova_uefi_image name)
  cmake_parse_arguments(ARG "" "OUTPUT;SUBSYSTEM" "SOURCES;LINK_INPUTS;WHOLE_ARCHIVES;DEPENDS" ${ARGN})
  set(whole_archives "")
  foreach(archive IN LISTS ARG_WHOLE_ARCHIVES)
    list(APPEND whole_archives /wholearchive:${archive})
  endforeach()
  # The images of one folder share their objects: a source that several
  # of them list (the base library, the firmware libraries) is compiled
  # once, with the same flags for every image.
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/uefi-objects)
  set(objects "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "[/.]" "_" stem ${rel})
    set(obj ${objdir}/${stem}.obj)
    list(APPEND objects ${obj})
    get_property(compiled DIRECTORY PROPERTY KOVA_UEFI_OBJECTS)
    if(obj IN_LIST compiled)
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY KOVA_UEFI_OBJECTS ${obj})
    # The few sources over FreeType or libpng see their headers too.
    get_property(thirdparty_sources GLOBAL PROPERTY KOVA_UEFI_THIRDPARTY_SOURCES)
    set(extra_flags "")
    set(extra_depends "")
    if(abs IN_LIST thirdparty_sources)
      set(extra_flags ${KOVA_THIRDPARTY_UEFI_INCLUDE_FLAGS})
      set(extra_depends ${KOVA_THIRDPARTY_HEADERS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${KOVA_UEFI_CLANGXX} ${KOVA_UEFI_IMAGE_FLAGS} -I${PROJECT_SOURCE_DIR} ${extra_flags} -MD -MF ${obj}.d
              -c ${abs} -o ${obj}
      DEPENDS ${abs} ${extra_depends}
      DEPFILE ${obj}.d
      COMMENT "UEFI: compiling ${rel}"
      VERBATIM)
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${KOVA_UEFI_LLD_LINK} /nologo /nodefaultlib /machine:x64 /subsystem:${ARG_SUBSYSTEM}
            /entry:EfiImageEntry /opt:ref /debug:none /out:${ARG_OUTPUT} ${objects} ${ARG_LINK_INPUTS}
            ${whole_archives}
    DEPENDS ${objects} ${ARG_LINK_INPUTS} ${ARG_WHOLE_ARCHIVES} ${ARG_DEPENDS}
    COMMENT "UEFI: linking ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${ARG_OUTPUT})
  # The sources include the headers the build writes.
  add_dependencies(${name} kova_string_ids)
endfunction()
