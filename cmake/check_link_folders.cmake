# Checks that the device-link library's folders include each other one way:
# transport/ <- pairing/ <- share/, and transport/ <- rendezvous/ (what no carrier owns:
# the rendezvous and gateway interfaces, presences, the connect ladder, delays) <- lan/,
# and rendezvous/ <- ble/ <- hotspot/, all over the files at link/ itself.
# Usage: cmake -DROOT=<source root> -P check_link_folders.cmake

cmake_minimum_required(VERSION 3.25)

set(folder_root root)
set(folder_transport root transport)
set(folder_rendezvous root transport rendezvous)
set(folder_lan root transport rendezvous lan)
set(folder_ble root transport rendezvous ble)
set(folder_hotspot root transport rendezvous ble hotspot)
set(folder_pairing root transport pairing)
set(folder_share root transport pairing share)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> -P check_link_folders.cmake")
endif()

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/link/*.h ${ROOT}/link/*.cpp)
list(SORT files)
set(problems 0)
foreach(file IN LISTS files)
  set(folder root)
  if(file MATCHES "^link/([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
  endif()
  if(NOT DEFINED folder_${folder})
    message(NOTICE "${file}: '${folder}' is no folder of the library")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"link/")
  foreach(line IN LISTS lines)
    set(target root)
    if(line MATCHES "\"link/([^/\"]+)/")
      set(target ${CMAKE_MATCH_1})
    endif()
    if(NOT target IN_LIST folder_${folder})
      string(STRIP "${line}" line)
      message(NOTICE "${file}: ${line} points against the library's order")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} includes break the device-link library's order")
endif()
list(LENGTH files count)
message(STATUS "the device-link library's order holds in ${count} files")
