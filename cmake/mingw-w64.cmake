# Cross-building the Windows programs (64-bit, static) on Debian with mingw-w64's POSIX-threads
# flavour, whose C++ library has std::thread and std::mutex. scripts/build-windows.sh uses it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLL beyond Windows' own: the compiler's runtime and the threads library linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test programs run under Wine.
find_program(TELVIS_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TELVIS_WINE64 wine64)
if(TELVIS_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TELVIS_WINE64})
endif()
