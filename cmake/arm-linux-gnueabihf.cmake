# Cross build for Debian armhf (32-bit ARM Linux hosts: 32-bit size_t and time_t).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QVO_CROSS_TRIPLET arm-linux-gnueabihf)
set(QVO_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
