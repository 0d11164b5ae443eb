/* Faults in the tool's own writes, for the tests: put in front of the C
 * library with LD_PRELOAD, it changes what the environment asks for and
 * nothing else.
 *   MPAFRAME_FAULT_FLIP=N          the byte at offset N of a temporary file
 *                                  the tool syncs is flipped first, as a disk
 *                                  that loses a write would have it
 *   MPAFRAME_FAULT_NO_LINK=1       link fails with EPERM, as on file systems
 *                                  without hard links (FAT) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Whether fd is one of the tool's temporary files, by its name. */
static int is_temporary(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, ".mpaframe-") != NULL;
}

int fsync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const char *flip = getenv("MPAFRAME_FAULT_FLIP");
  if (flip != NULL && is_temporary(fd)) {
    const off_t at = (off_t)strtoll(flip, NULL, 10);
    unsigned char byte;
    if (pread(fd, &byte, 1, at) == 1) {
      byte ^= 0x10;
      if (pwrite(fd, &byte, 1, at) != 1) return -1;
    }
  }
  return real(fd);
}

int link(const char *from, const char *to) {
  int (*real)(const char *, const char *) =
      (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "link");
  if (getenv("MPAFRAME_FAULT_NO_LINK") != NULL) {
    errno = EPERM;
    return -1;
  }
  return real(from, to);
}
