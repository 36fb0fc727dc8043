# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix threads flavour, for
# std::thread). scripts/build-windows.sh passes QVO_WIN_SYSROOT: GoogleTest built for Windows
# and links to the host's header-only Boost and nlohmann-json.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QVO_WIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test discovery and CTest run the Windows programs through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# One file a user copies: the C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib's import library would make the program need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
# Release at -O2, as the Linux cross builds: CMake's -O3 costs a quarter more compile time for
# no gain a serial tool shows. (A cache entry: CMake would append its -O3 to an _INIT value.)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
