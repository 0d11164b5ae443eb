# Android armeabi-v7a (API level 21) with the host's clang and lld, and no
# Android sysroot: a build check of the shared library only, not a way to ship
# it (use the NDK's toolchain file for that). Compiles against clang's own
# freestanding headers plus the stand-ins in cmake/android/include, and links
# with -nostdlib against a stub libc.so that defines just the C library
# functions the library may import, so the result records DT_NEEDED libc.so as
# an NDK build does. Integer division helpers (__aeabi_idiv and friends) come
# from the compiler runtime in an NDK build; there is none for this target
# here, so they are left undefined and listed by scripts/stages/70-android.sh.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/android-armv7a-nosysroot.cmake \
#         -DMPAFRAME_BUILD_TESTS=OFF -DMPAFRAME_BUILD_TOOLS=OFF ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(MPAFRAME_ANDROID_TRIPLE armv7a-linux-androideabi21)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MPAFRAME_ANDROID_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MPAFRAME_ANDROID_TRIPLE})
# Nothing can be linked into an executable without a C library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# As CMake's Android platform does: Android installs and loads lib<name>.so
# only, so the soname carries no version.
set(CMAKE_PLATFORM_NO_VERSIONED_SONAME ON)

set(mpaframe_android_dir ${CMAKE_CURRENT_LIST_DIR}/../android)
execute_process(COMMAND clang -print-resource-dir
                OUTPUT_VARIABLE mpaframe_clang_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)

# armeabi-v7a: ARMv7-A, Thumb-2, VFPv3-D16, soft-float calling convention.
set(mpaframe_android_flags
    "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=softfp -nostdinc \
-isystem ${mpaframe_clang_resource_dir}/include -isystem ${mpaframe_android_dir}/include")
set(CMAKE_C_FLAGS_INIT "${mpaframe_android_flags}")
set(CMAKE_CXX_FLAGS_INIT "${mpaframe_android_flags}")

# The stub libc.so, built once per build tree.
get_property(mpaframe_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT mpaframe_in_try_compile)
  set(mpaframe_stub_libc ${CMAKE_BINARY_DIR}/android-stub/libc.so)
  if(NOT EXISTS ${mpaframe_stub_libc})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/android-stub)
    execute_process(
      COMMAND clang --target=${MPAFRAME_ANDROID_TRIPLE} -march=armv7-a -mthumb
              -mfloat-abi=softfp -fuse-ld=lld -nostdlib -shared -fPIC -O2
              -Wl,-soname,libc.so -o ${mpaframe_stub_libc} ${mpaframe_android_dir}/libc_stub.c
      RESULT_VARIABLE mpaframe_stub_result)
    if(NOT mpaframe_stub_result EQUAL 0)
      message(FATAL_ERROR "could not build the stub libc.so for the Android build check")
    endif()
  endif()
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
  set(CMAKE_C_STANDARD_LIBRARIES ${mpaframe_stub_libc})
  set(CMAKE_CXX_STANDARD_LIBRARIES ${mpaframe_stub_libc})
endif()
