# Shared part of the Debian cross toolchain files. The including file sets
#   MPAFRAME_CROSS_TRIPLE  GNU triple of the cross compilers (gcc-TRIPLE, g++-TRIPLE)
#   MPAFRAME_CROSS_FLAGS   code generation flags for every C and C++ file
#   MPAFRAME_CROSS_QEMU    qemu user-mode emulator that runs the target's programs
#   CMAKE_SYSTEM_PROCESSOR
# The target's C library and libstdc++ live in /usr/TRIPLE (Debian's *-cross
# packages); qemu is pointed there with -L so that tests run through ctest.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${MPAFRAME_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MPAFRAME_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "${MPAFRAME_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${MPAFRAME_CROSS_FLAGS}")

set(MPAFRAME_CROSS_SYSROOT /usr/${MPAFRAME_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MPAFRAME_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MPAFRAME_QEMU_PROGRAM ${MPAFRAME_CROSS_QEMU})
if(MPAFRAME_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MPAFRAME_QEMU_PROGRAM} -L ${MPAFRAME_CROSS_SYSROOT})
endif()
