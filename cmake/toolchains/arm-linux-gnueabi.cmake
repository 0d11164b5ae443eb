# 32-bit ARM, soft-float calling convention (Debian armel): ARMv7-A, Thumb-2,
# with VFPv3-D16 used only inside functions (softfp): the code generation of
# Android's armeabi-v7a. Floating-point values pass in core registers, so this
# links with armel's soft-float C library and libstdc++.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabi.cmake ...
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MPAFRAME_CROSS_TRIPLE arm-linux-gnueabi)
set(MPAFRAME_CROSS_FLAGS "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=softfp")
set(MPAFRAME_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
