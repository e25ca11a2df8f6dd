# Runs the platform include check over a small tree with every kind of leak, and expects
# each reported, and nothing of the platform files.
# Usage: cmake -DCHECK=<check script> -DFIXTURES=<folder of trees> -P check_platform_includes_test.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURES}/leaky -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
set(failures "")
if(result EQUAL 0)
  string(APPEND failures "the leaky tree passed\n")
endif()
foreach(expected
    "link/lan/lan_discovery.h: #include <avahi-common/watch.h>: a platform piece's header"
    "application/shell/lifecycle/window_lifecycle.cpp: #include <csignal>: a platform piece's header"
    "application/shell/lifecycle/timers.h: #include <sys/time.h>: a system header in a portable header"
    "application/features/media/page_view.cpp: #include <QPdfDocument>: Qt Pdf outside a file built only")
  string(FIND "${report}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "not reported: ${expected}\n")
  endif()
endforeach()
# A platform file may include its system's headers; a portable source may use POSIX; Qt
# Pdf's file may include it, and anyone may write PDFs through Qt Gui.
foreach(sound "lan_discovery_linux.cpp" "window_lifecycle.cpp: #include <unistd.h>" "page_view_qtpdf.cpp"
        "QPdfWriter")
  string(FIND "${report}" "${sound}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "reported though sound: ${sound}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}${report}")
endif()
