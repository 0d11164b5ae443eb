# 32-bit big-endian PowerPC (Debian powerpc): the same 32-bit integers and
# pointers as 32-bit ARM in the opposite byte order, so records are laid out
# in big-endian order while numbers read from the stream must come out equal.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake ...
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(MPAFRAME_CROSS_TRIPLE powerpc-linux-gnu)
set(MPAFRAME_CROSS_FLAGS "")
set(MPAFRAME_CROSS_QEMU qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
