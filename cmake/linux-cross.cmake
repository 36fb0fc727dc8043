# The part the Debian cross builds share (cmake/aarch64-linux-gnu.cmake,
# cmake/arm-linux-gnueabihf.cmake, used by scripts/build-cross.sh). Debian keeps another
# architecture's libraries beside the host's under /usr/lib/<triplet>; with the library
# architecture set and no find root, CMake finds them there and the headers in /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QVO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QVO_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QVO_CROSS_TRIPLET})
# pkg-config answers for that architecture's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QVO_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
# Test discovery, CTest and the build's own generators (man pages, completions) run the
# programs through qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QVO_CROSS_EMULATOR})
# Release as Debian builds its packages, at -O2: CMake's -O3 costs about a third more compile
# time for no gain these programs show.
# (A cache entry: CMake would append its own -O3 to an _INIT value.)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
