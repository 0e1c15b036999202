# Cross compiling for 64-bit ARM Linux with Debian's cross compiler, against
# the arm64 packages installed beside the native ones (multiarch): headers
# from /usr/include and /usr/include/aarch64-linux-gnu, libraries from
# /usr/lib/aarch64-linux-gnu. tools/deps.sh installs both.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Programs (python3, clang for the fuzz targets) are the build machine's;
# libraries and packages are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu's user-mode emulation when it is installed.
find_program(VS_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(VS_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VS_QEMU_AARCH64}")
endif()
