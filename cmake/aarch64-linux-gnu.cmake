# Cross-building for arm64 (aarch64) on a Debian machine of another architecture, with Debian's
# multiarch: the cross compiler of crossbuild-essential-arm64, the target's libraries and their
# CMake files from the :arm64 packages under /usr/lib/aarch64-linux-gnu, and Qt's code
# generators (moc, rcc) from the build machine's own Qt. scripts/build-arm64.sh uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Programs run on the build machine; libraries, headers and packages' CMake files are the
# target's, which multiarch keeps apart by their folder.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Qt's tools come from the build machine's Qt.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE telvis_build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${telvis_build_multiarch}/cmake)

# The test programs and the tests' own discovery run under QEMU's user-mode emulation.
find_program(TELVIS_QEMU_AARCH64 qemu-aarch64-static qemu-aarch64)
if(TELVIS_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TELVIS_QEMU_AARCH64})
endif()

# The Debian package's architecture (cpack asks dpkg, which answers the build machine's).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
