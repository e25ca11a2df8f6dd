# Checks that platform code stays behind its interfaces: a system's own headers are
# included only by that system's files (<piece>_linux, _posix, _windows, _other; see
# ostrel_platform_sources in OstrelBuild.cmake), so nothing platform-bound reaches portable
# code through a header.
#   - No header of the portable code includes a system header at all.
#   - The headers of the platform pieces (DNS-SD through Avahi, the Secret Service, the
#     system bus, signals, the data protection and TCP tables of Windows, Win32 itself) are
#     included by platform files only, sources included.
#   - Qt Pdf, which a build may lack, is included only by the files built where it was
#     found (<piece>_qtpdf; see ostrel_optional_sources), so the rest builds without it.
# Usage: cmake -DROOT=<source root> -P check_platform_includes.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> -P check_platform_includes.cmake")
endif()

# Any header of one system (POSIX, Linux, Windows) or of a Linux-only service.
set(system_header "^(avahi-[a-z]+/|libsecret/|QDBus|QtDBus/|windows\\.h|winsock2\\.h|ws2tcpip\\.h|dpapi\\.h|iphlpapi\\.h|shlobj\\.h|unistd\\.h|fcntl\\.h|pwd\\.h|signal\\.h|csignal|sys/|arpa/|netinet/|linux/|poll\\.h|dlfcn\\.h)")
# What only a platform piece's own file may include, whatever kind of file includes it.
set(platform_piece_header "^(avahi-[a-z]+/|libsecret/|QDBus|QtDBus/|windows\\.h|dpapi\\.h|iphlpapi\\.h|signal\\.h|csignal)")
# Qt Pdf's own headers (QPdfWriter belongs to Qt Gui, which every build has).
set(qt_pdf_header "^(QtPdf/|QtPdfWidgets/|QPdf(Bookmark|Document|Link|Page|Search|Selection|View))")

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/common/*.h ${ROOT}/common/*.cpp ${ROOT}/crypto/*.h ${ROOT}/crypto/*.cpp
  ${ROOT}/domain/*.h ${ROOT}/domain/*.cpp ${ROOT}/protocol/*.h ${ROOT}/protocol/*.cpp
  ${ROOT}/link/*.h ${ROOT}/link/*.cpp ${ROOT}/application/*.h ${ROOT}/application/*.cpp)
list(SORT files)
set(problems 0)
foreach(file IN LISTS files)
  if(file MATCHES "_(linux|posix|windows|other)\\.(cpp|h)$")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "<([^>]+)>")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    set(reason "")
    if(header MATCHES "${qt_pdf_header}")
      if(NOT file MATCHES "_qtpdf\\.(cpp|h)$")
        set(reason "Qt Pdf outside a file built only where it is found")
      endif()
    elseif(header MATCHES "${platform_piece_header}")
      set(reason "a platform piece's header outside its platform file")
    elseif(file MATCHES "\\.h$" AND header MATCHES "${system_header}")
      set(reason "a system header in a portable header")
    endif()
    if(reason)
      string(STRIP "${line}" line)
      message(NOTICE "${file}: ${line}: ${reason}")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} includes let platform code out of its files")
endif()
list(LENGTH files count)
message(STATUS "platform code stays in its files across ${count} portable files")
