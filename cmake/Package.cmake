# The Debian package of the install rules (cmake/Install.cmake), made by
# CPack's DEB generator: 'make deb', or 'cpack -G DEB' in a build directory.
# Its runtime dependencies are the Debian libraries the program links
# (dpkg-shlibdeps: OpenSSL 3, libusb-1.0, the Avahi client, qrcodegen, the C
# and C++ runtimes); CivetWeb and PFFFT are compiled in.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel-sarv)
set(CPACK_PACKAGE_VERSION "${VS_DEB_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server of software-defined radio receivers for web pages")
set(CPACK_PACKAGE_DESCRIPTION
  "vantrel-sarv finds the software-defined radio receivers on this host's USB\n"
  "ports, drives them with its own user-space drivers (ZUD RSP models,\n"
  "Airspy R2, Mini and HF+, RTL2832U dongles) and offers them to web pages\n"
  "over HTTPS and a WebSocket: compressed IQ streams, spectrum and narrow\n"
  "channels computed on the server, and an admin page.\n"
  "\n"
  "It runs as a system service under its own user, publishes NAME.local\n"
  "through Avahi and can reach the internet through a Cloudflare quick tunnel\n"
  "when cloudflared is installed. Bridge firmware images for the ZUD receivers\n"
  "are not included.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${VS_UPSTREAM_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VS_DEB_REVISION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser makes the system user in postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cloudflared")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/postinst"
  "${CMAKE_SOURCE_DIR}/packaging/prerm"
  "${CMAKE_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")
include(CPack)
