# Firmware code: what builds for the microcontroller too. It compiles without exceptions
# and RTTI, warnings are errors, and on the host its heap calls are bound to the system's own
# heap (the simulated SRAM) instead of the host allocator: the symbols are renamed in the
# archive, so the sources call malloc/free exactly as on the device. RENAME old=new takes
# further symbols out of the host's way (the image's main and abort). On the microcontroller
# the C library's allocation entry points are the system heap's own (tovi/libc_binding.cpp),
# so nothing is renamed.
set(VANTREL_FIRMWARE_FLAGS -fno-exceptions -fno-rtti -Wall -Wextra -Werror)
set(VANTREL_ALLOC_SYMS ${CMAKE_CURRENT_LIST_DIR}/firmware_alloc.syms)

function(vantrel_firmware_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPENDS;RENAME" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # For the check that firmware references nothing of the host.
  set_property(GLOBAL APPEND PROPERTY VANTREL_FIRMWARE_LIBRARIES ${name})
  target_compile_options(${name} PRIVATE ${VANTREL_FIRMWARE_FLAGS})
  if(ARG_INCLUDES)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  endif()
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  if(VANTREL_TARGET STREQUAL "mcu")
    # The image is optimised at link time; the objects also carry plain code, so that test
    # images may link without it.
    target_compile_options(${name} PRIVATE -flto -ffat-lto-objects)
    return()
  endif()
  set(_renames "")
  foreach(_r ${ARG_RENAME})
    list(APPEND _renames --redefine-sym ${_r})
  endforeach()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${VANTREL_ALLOC_SYMS} ${_renames} $<TARGET_FILE:${name}>
    COMMENT "Binding ${name} to the system heap")
endfunction()

# A test that the image's firmware archives leave undefined only what the firmware may use (its own
# symbols, the hardware layer's, the kernel port's, a few C library functions).
function(vantrel_add_firmware_symbol_test name)
  get_property(_libs GLOBAL PROPERTY VANTREL_IMAGE_LIBRARIES)
  set(_files "")
  foreach(_lib ${_libs})
    list(APPEND _files $<TARGET_FILE:${_lib}>)
  endforeach()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ${name}
           COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/system/firmware_symbols/check_firmware_symbols.py
                   ${CMAKE_NM} ${_files})
endfunction()
