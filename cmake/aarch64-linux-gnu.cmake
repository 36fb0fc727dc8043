# Cross build for Debian arm64 (64-bit ARM Linux hosts).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QVO_CROSS_TRIPLET aarch64-linux-gnu)
set(QVO_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
