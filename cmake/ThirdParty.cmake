# Dependencies: Debian packages found through CMake and pkg-config, and the two
# libraries compiled from source that tools/deps.sh unpacked under .deps/.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
# The tests and benchmarks are built where their libraries and Debian's
# python3 are installed ('make test' installs them; 'make run' does not).
find_package(GTest QUIET)
find_package(benchmark QUIET)

set(VS_CIVETWEB_DIR "${VS_DEPS_DIR}/civetweb")
set(VS_PFFFT_DIR "${VS_DEPS_DIR}/pffft")
foreach(f "${VS_CIVETWEB_DIR}/src/civetweb.c" "${VS_PFFFT_DIR}/pffft.c")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "${f} is missing: run 'make deps' (tools/deps.sh) first")
  endif()
endforeach()

# tools/deps.sh patches CivetWeb: its WebSocket reader would reserve memory
# for any frame length a peer declares, its TLS reads would race the session
# threads' writes, its stop flag is a plain int that every thread reads, and
# each worker would wait out the request time-out of a connection that sends
# nothing, a client's unmasked WebSocket frame would be taken, and readers
# that take their answers slowly or never could hold every worker; and it
# adds a gathered write, so that a batch of frames leaves from their own
# buffers in one send. Each patch leaves a marker.
foreach(vs_marker MG_MAX_WEBSOCKET_FRAME VS_TLS_READ_LOCKED VS_ATOMIC_STOP_FLAG VS_INTAKE VS_WS_CLIENT_MASK
        VS_SLOW_READERS VS_GATHERED_WRITE)
  file(STRINGS "${VS_CIVETWEB_DIR}/src/civetweb.c" vs_civetweb_patched LIMIT_COUNT 1 REGEX "${vs_marker}")
  if(NOT vs_civetweb_patched)
    message(FATAL_ERROR "${VS_CIVETWEB_DIR} lacks the project's patch marked ${vs_marker}: run 'make deps' (tools/deps.sh)")
  endif()
endforeach()

# CivetWeb with OpenSSL 3 linked directly, WebSocket and IPv6 on, CGI off.
# REENTRANT_TIME: the workers format each file's Date and Last-Modified with
# gmtime_r; by default they share gmtime's one buffer, so two files sent at
# once could carry each other's times (a data race).
add_library(vs_civetweb STATIC "${VS_CIVETWEB_DIR}/src/civetweb.c")
target_include_directories(vs_civetweb SYSTEM PUBLIC "${VS_CIVETWEB_DIR}/include")
target_compile_definitions(vs_civetweb PRIVATE
  OPENSSL_API_3_0 NO_SSL_DL USE_WEBSOCKET USE_IPV6 NO_CGI REENTRANT_TIME)
target_compile_options(vs_civetweb PRIVATE -w)
target_link_libraries(vs_civetweb PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(vs_civetweb PROPERTIES POSITION_INDEPENDENT_CODE ON)

# PFFFT, from the npm package's C source.
add_library(vs_pffft STATIC "${VS_PFFFT_DIR}/pffft.c")
target_include_directories(vs_pffft SYSTEM PUBLIC "${VS_PFFFT_DIR}")
target_compile_options(vs_pffft PRIVATE -w)
target_link_libraries(vs_pffft PUBLIC m)

# Debian's own python3 with numpy and scipy computes reference vectors in tests.
find_program(VS_REFERENCE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(GTest_FOUND AND benchmark_FOUND AND VS_REFERENCE_PYTHON)
  set(VS_TESTS ON)
else()
  set(VS_TESTS OFF)
  message(STATUS "No tests or benchmarks: GoogleTest, Google Benchmark or /usr/bin/python3 is missing "
                 "(tools/deps.sh test installs them)")
endif()
