/* Link-time stand-in for Android's libc.so in the sysroot-less build, as the
 * NDK's own sysroot libraries are: it exists so that the library records
 * DT_NEEDED libc.so and binds to these names there. It defines exactly what
 * the library may import from the C library: memory copy, fill, search and
 * bounded comparison, and the stack protector's guard and failure hook. The
 * bodies are never run. */
typedef __SIZE_TYPE__ size_t;

void *memchr(const void *s, int c, size_t n) {
  (void)c;
  (void)n;
  return (void *)s;
}
int memcmp(const void *a, const void *b, size_t n) {
  (void)a;
  (void)b;
  (void)n;
  return 0;
}
void *memcpy(void *dst, const void *src, size_t n) {
  (void)src;
  (void)n;
  return dst;
}
void *memmove(void *dst, const void *src, size_t n) {
  (void)src;
  (void)n;
  return dst;
}
void *memset(void *dst, int c, size_t n) {
  (void)c;
  (void)n;
  return dst;
}
int strncmp(const char *a, const char *b, size_t n) {
  (void)a;
  (void)b;
  (void)n;
  return 0;
}
void __stack_chk_fail(void) {}
unsigned long __stack_chk_guard;
