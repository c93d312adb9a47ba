# Runs one test image on QEMU's emulated Cortex-M4F, twice: both runs must end with the
# expected exit status, print the same output (instruction counting makes virtual time, and
# so everything the image sees, independent of the host) and match every PASS regex.
# The processor reads its first stack pointer and reset address at 0 and the image lives at
# 0x20000000 as on the device: VECTORS (the image's vector table) is loaded at 0 too.
#   cmake -DQEMU=... -DIMAGE=... -DVECTORS=... [-DSTATUS=0] [-DPASS=re1;re2] [-DWORKDIR=dir]
#         -P run_qemu.cmake
if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()
if(NOT DEFINED WORKDIR)
  get_filename_component(WORKDIR ${IMAGE} DIRECTORY)
endif()
set(_command ${QEMU} -machine mps2-an386 -nographic -monitor none -serial none -no-reboot
    -semihosting-config enable=on,target=native
    -icount shift=4,align=off,sleep=off
    -device loader,file=${VECTORS},addr=0
    -kernel ${IMAGE})
# Every image ends within a second of host time; one that hangs (a crash report waits
# for a debugger) is stopped well before that limit.
foreach(_run 1 2)
  execute_process(COMMAND ${_command} WORKING_DIRECTORY ${WORKDIR}
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status TIMEOUT 30)
  set(_output${_run} "${_out}${_err}")
  set(_status${_run} "${_status}")
  if(_run EQUAL 1)
    message("${_output1}")
    if(NOT _status1 STREQUAL "${STATUS}")
      message(FATAL_ERROR "exit status ${_status1}, expected ${STATUS}")
    endif()
  endif()
endforeach()
if(NOT _status2 STREQUAL _status1 OR NOT _output2 STREQUAL _output1)
  message(FATAL_ERROR "a second run differs (status ${_status2}):\n${_output2}")
endif()
foreach(_re ${PASS})
  if(NOT _output1 MATCHES "${_re}")
    message(FATAL_ERROR "output does not match: ${_re}")
  endif()
endforeach()
