/* Build-check stand-in for the C library's <string.h>, used only by the
 * sysroot-less Android build (cmake/toolchains/android-armv7a-nosysroot.cmake).
 * It declares just the C library functions the library may call, with
 * bionic's prototypes, so any other use fails to compile there. */
#ifndef MPAFRAME_ANDROID_STRING_H
#define MPAFRAME_ANDROID_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memchr(const void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int strncmp(const char *a, const char *b, size_t n);

#ifdef __cplusplus
}
#endif

#endif
