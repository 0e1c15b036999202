# What an installed vantrel-sarv is made of: the program, its web client and
# firmware directory under /usr/share/vantrel (the paths the program looks in,
# src/server/startup/StartupPaths.h), its manual page, the systemd unit, the
# udev rules and the system user's definition, and the documents a Debian
# package carries. 'make deb' (cmake/Package.cmake) packages exactly this.

# The program's own paths begin with /usr, so that is the prefix unless one is
# given. A build directory configured before these rules existed holds the
# old default /usr/local; it is moved once as well.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (NOT DEFINED CACHE{VS_INSTALL_PREFIX_CHOSEN} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix" FORCE)
endif()
set(VS_INSTALL_PREFIX_CHOSEN ON CACHE INTERNAL "The install prefix has been settled")
include(GNUInstallDirs)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: the installed program still looks in "
                 "/usr/share/vantrel; run it with --webroot and --firmware-dir")
endif()

# The version the program reports is the package's.
file(STRINGS "${CMAKE_SOURCE_DIR}/src/server/startup/Version.h" vs_version_line
     REGEX "kServerVersion = \"[^\"]+\"")
string(REGEX REPLACE ".*kServerVersion = \"([^\"]+)\".*" "\\1" VS_DEB_VERSION "${vs_version_line}")
if(NOT VS_DEB_VERSION MATCHES "^([0-9][0-9.]*)-([0-9A-Za-z.+~]+)$")
  message(FATAL_ERROR "src/server/startup/Version.h: '${VS_DEB_VERSION}' is not UPSTREAM-REVISION")
endif()
set(VS_UPSTREAM_VERSION "${CMAKE_MATCH_1}")
set(VS_DEB_REVISION "${CMAKE_MATCH_2}")

set(VS_PACKAGE_MAINTAINER "vantrel-sarv developers <vantrel-sarv@users.noreply.example.org>"
    CACHE STRING "The Maintainer of the Debian package: Name <address>")

set(vs_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/vantrel-sarv")
set(vs_gen "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${vs_gen}")

# The program and what it serves and loads.
install(TARGETS vantrel-sarv RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/web/app/" DESTINATION "${CMAKE_INSTALL_DATADIR}/vantrel/webapp")
# No firmware image is shipped: the directory holds only the note on what an
# operator puts there.
install(FILES "${CMAKE_SOURCE_DIR}/firmware/README.md" DESTINATION "${CMAKE_INSTALL_DATADIR}/vantrel/firmware")

# The manual page, compressed as Debian keeps them. Its options section is the
# usage text (tools/manpage.py; the doc.manpage test fails when they differ).
add_custom_command(OUTPUT "${vs_gen}/vantrel-sarv.1.gz"
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip "${CMAKE_SOURCE_DIR}/doc/vantrel-sarv.1" "${vs_gen}/vantrel-sarv.1.gz"
  DEPENDS "${CMAKE_SOURCE_DIR}/doc/vantrel-sarv.1"
  COMMENT "Compressing the manual page" VERBATIM)

# The service, the receivers' udev rules and the system user. Relative to the
# prefix: /usr/lib is where current systemd and udev look first (and /lib is
# the same directory on a merged-/usr Debian).
install(FILES "${CMAKE_SOURCE_DIR}/packaging/vantrel-sarv.service" DESTINATION "lib/systemd/system")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/60-vantrel-sarv.rules" DESTINATION "lib/udev/rules.d")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/vantrel-sarv.sysusers" DESTINATION "lib/sysusers.d"
        RENAME vantrel-sarv.conf)

# The copyright file carries the notices of the two libraries compiled in,
# taken from the sources that tools/deps.sh unpacked, in the form of a Debian
# copyright file (each line indented, an empty line as " .").
function(vs_copyright_text out file)
  file(READ "${file}" text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[ \t\r]+\n" "\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
vs_copyright_text(VS_CIVETWEB_LICENSE "${VS_CIVETWEB_DIR}/LICENSE.md")
vs_copyright_text(VS_PFFFT_LICENSE "${VS_PFFFT_DIR}/COPYING")
configure_file("${CMAKE_SOURCE_DIR}/packaging/copyright.in" "${vs_gen}/copyright" @ONLY)

# The Debian changelog: one entry, for this version, dated when the tree was
# configured (or at SOURCE_DATE_EPOCH).
string(TIMESTAMP VS_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${vs_gen}/changelog.Debian" @ONLY)
add_custom_command(OUTPUT "${vs_gen}/changelog.Debian.gz"
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip "${vs_gen}/changelog.Debian" "${vs_gen}/changelog.Debian.gz"
  DEPENDS "${vs_gen}/changelog.Debian"
  COMMENT "Compressing the Debian changelog" VERBATIM)

add_custom_target(vs_install_documents ALL DEPENDS "${vs_gen}/vantrel-sarv.1.gz" "${vs_gen}/changelog.Debian.gz")
install(FILES "${vs_gen}/vantrel-sarv.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${vs_gen}/copyright" "${vs_gen}/changelog.Debian.gz" "${CMAKE_SOURCE_DIR}/README.md"
        DESTINATION "${vs_doc_dir}")
