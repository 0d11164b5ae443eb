# mpaframe_elf_check(TEST TARGET MAP SONAME NEEDED [IMPORTS_FROM MAP]
#                    [DIVIDES_64_ONLY_IN REGEX | NO_64_BIT_DIVISION])
# Registers TEST: scripts/check-elf.sh on the shared library TARGET as built
# for this build's target, against its version script MAP: soname SONAME;
# NEEDED (a list), then whatever the target's C library adds; as imports
# only the C library functions of the Android stand-in header (the list the
# Android build enforces at compile time), glibc's checked variants of them,
# the stack protector's pair, the weak names the toolchain adds and, with
# IMPORTS_FROM, the names another version script exports; nothing writable
# but the GOT, the dynamic section, RELRO data and what the target's ABI
# adds; with DIVIDES_64_ONLY_IN, 64-bit divisions only in the functions it
# names (NO_64_BIT_DIVISION: none), read with the target's objdump (in any optimised or plain build;
# a sanitizer build skips the test). Included by tests/, for the core's and
# the reader's test.
#
# What differs by target, keyed by its multiarch triple:
#   x86_64-linux-gnu      nothing more
#   arm-linux-gnueabihf   NEEDED ld-linux-armhf.so.3: ARM glibc keeps
#   arm-linux-gnueabi     __stack_chk_guard in the dynamic loader (ld-linux.so.3)
#   powerpc-linux-gnu     writable .plt and .got2 (the 32-bit PowerPC ABI)
# On any other target the test checks what holds everywhere (the exports,
# read-only tables, nothing run at load time, no text relocations, a
# non-executable stack, the soname) and says which facts it left out.
set(MPAFRAME_ELF_LIBC_HEADER ${PROJECT_SOURCE_DIR}/cmake/android/include/string.h)
set(MPAFRAME_ELF_IMPORTS "__stack_chk_fail|__stack_chk_guard|__(memchr|memcpy|memmove|memset)_chk")
set(MPAFRAME_ELF_WEAK_IMPORTS
    "__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable")
set(MPAFRAME_ELF_WRITABLE .got .got.plt .dynamic .data.rel.ro .data.rel.ro.local)
set(MPAFRAME_ELF_LOADER "")
set(MPAFRAME_ELF_TARGET_KNOWN ON)
if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "x86_64-linux-gnu")
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(MPAFRAME_ELF_LOADER ld-linux-armhf.so.3)
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabi")
  set(MPAFRAME_ELF_LOADER ld-linux.so.3)
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "powerpc-linux-gnu")
  list(APPEND MPAFRAME_ELF_WRITABLE .plt .got2)
else()
  set(MPAFRAME_ELF_TARGET_KNOWN OFF)
  message(STATUS "ELF checks: no facts for target '${CMAKE_LIBRARY_ARCHITECTURE}': its "
                 "NEEDED entries, imports and writable sections are not checked")
endif()

function(mpaframe_elf_check test target map soname needed)
  cmake_parse_arguments(PARSE_ARGV 5 elf "NO_64_BIT_DIVISION" "IMPORTS_FROM;DIVIDES_64_ONLY_IN" "")
  set(args --soname ${soname})
  if(MPAFRAME_SANITIZE)
    # The sanitizer's runtime adds imports and start-up code: skipped.
    list(APPEND args --sanitized)
  endif()
  if(MPAFRAME_ELF_TARGET_KNOWN)
    set(all_needed ${needed} ${MPAFRAME_ELF_LOADER})
    list(JOIN all_needed " " all_needed)
    list(JOIN MPAFRAME_ELF_WRITABLE " " writable)
    list(APPEND args --needed "${all_needed}" --c-library ${MPAFRAME_ELF_LIBC_HEADER}
         --imports "${MPAFRAME_ELF_IMPORTS}" --weak-imports "${MPAFRAME_ELF_WEAK_IMPORTS}"
         --writable "${writable}")
    if(elf_IMPORTS_FROM)
      list(APPEND args --imports-from ${elf_IMPORTS_FROM})
    endif()
  endif()
  if(CMAKE_OBJDUMP AND elf_DIVIDES_64_ONLY_IN)
    list(APPEND args --objdump ${CMAKE_OBJDUMP} --divides-64-only-in "${elf_DIVIDES_64_ONLY_IN}")
  elseif(CMAKE_OBJDUMP AND elf_NO_64_BIT_DIVISION)
    list(APPEND args --objdump ${CMAKE_OBJDUMP} --no-64-bit-division)
  endif()
  add_test(NAME ${test}
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-elf.sh ${args}
                   $<TARGET_FILE:${target}> ${map})
  set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
