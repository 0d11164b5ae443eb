# 32-bit ARM, hard-float calling convention (Debian armhf): ARMv7-A, Thumb-2,
# VFPv3-D16, the instruction set of Android's armeabi-v7a.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake ...
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MPAFRAME_CROSS_TRIPLE arm-linux-gnueabihf)
set(MPAFRAME_CROSS_FLAGS "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(MPAFRAME_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
