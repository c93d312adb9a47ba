# The volumes the library image reads, written by the outside tools: a tree of files with
# known bytes (also kept beside the images, so the image compares what it reads) copied onto
# FAT16 and FAT32 by mtools, and an empty exFAT volume with a label.
#   cmake -DOUT=dir -P make_fat_images.cmake
file(MAKE_DIRECTORY ${OUT}/tree/update/pkg)
# Bytes that differ at every offset of a cluster: a misplaced sector shows.
string(REPEAT "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_" 2000 _data)
string(SUBSTRING "${_data}" 0 100001 _data)
file(WRITE ${OUT}/tree/update/pkg/firmware.dfu "${_data}")
file(WRITE ${OUT}/tree/readme.txt "Vantrel test volume\n")
file(WRITE "${OUT}/tree/A file with a long name.txt" "long names\n")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${_err}")
  endif()
endfunction()

foreach(_kind "16;16384;VANTREL16" "32;34816;VANTREL32")
  list(GET _kind 0 _bits)
  list(GET _kind 1 _kib)
  list(GET _kind 2 _label)
  set(_image ${OUT}/fat${_bits}.img)
  file(REMOVE ${_image})
  run(mkfs.fat -C -F ${_bits} -n ${_label} -i 0BADF00D ${_image} ${_kib})
  run(mmd -i ${_image} ::/update ::/update/pkg)
  run(mcopy -i ${_image} ${OUT}/tree/readme.txt "${OUT}/tree/A file with a long name.txt" ::/)
  run(mcopy -i ${_image} ${OUT}/tree/update/pkg/firmware.dfu ::/update/pkg/)
endforeach()

file(REMOVE ${OUT}/exfat.img)
run(truncate -s 4M ${OUT}/exfat.img)
run(mkfs.exfat -L VantrelEx ${OUT}/exfat.img)
