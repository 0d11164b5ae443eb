// Buffers that fault on any access outside their bytes, for the tests.
//
// GuardedBuffer maps fresh pages, puts the bytes so that they end exactly at a
// page boundary and makes the next page PROT_NONE (Guard::kAfter), or starts
// them right behind a PROT_NONE page (Guard::kBefore, to catch under-reads).
// The buffer's own pages are then made read-only, so a read past either end or
// any write through the pointer dies with SIGSEGV, in plain and sanitizer
// builds alike. An empty buffer points at the guard page itself.
//
// For sizes the machine cannot back with real bytes, GuardedBuffer(size)
// maps zero pages (MAP_NORESERVE: untouched pages cost nothing), lets the test
// write a few bytes through writable(), then seal() makes it read-only.
// Header-only; POSIX.
#ifndef MPAFRAME_TESTS_SUPPORT_GUARDED_BUFFER_H
#define MPAFRAME_TESTS_SUPPORT_GUARDED_BUFFER_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace mpaframe::test {

class GuardedBuffer {
 public:
  enum class Guard { kAfter, kBefore };

  // Copies the bytes into a sealed guarded buffer.
  explicit GuardedBuffer(const std::vector<uint8_t> &bytes, Guard guard = Guard::kAfter)
      : GuardedBuffer(bytes.size(), guard) {
    if (!bytes.empty()) memcpy(writable(), bytes.data(), bytes.size());
    seal();
  }
  GuardedBuffer(const uint8_t *bytes, size_t size, Guard guard = Guard::kAfter)
      : GuardedBuffer(size, guard) {
    if (size > 0) memcpy(writable(), bytes, size);
    seal();
  }

  // size zero bytes, writable until seal(). A mapping the machine refuses
  // aborts, unless abort_on_failure is false: then valid() is false.
  explicit GuardedBuffer(size_t size, Guard guard = Guard::kAfter, bool abort_on_failure = true)
      : size_(size), guard_(guard) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_pages_ = (size + page_ - 1) / page_;
    // kAfter: [data pages][guard]; kBefore: [guard][data pages][guard].
    mapped_ = (data_pages_ + (guard == Guard::kBefore ? 2 : 1)) * page_;
    void *base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
      if (abort_on_failure) abort();
      return;
    }
    base_ = static_cast<uint8_t *>(base);
    data_ = guard == Guard::kAfter ? base_ + data_pages_ * page_ - size : base_ + page_;
    if (guard == Guard::kBefore) protect(base_, page_, PROT_NONE);
    protect(
        guard == Guard::kAfter ? base_ + data_pages_ * page_ : base_ + (data_pages_ + 1) * page_,
        page_, PROT_NONE);
  }

  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;
  ~GuardedBuffer() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }

  bool valid() const { return base_ != nullptr; }

  uint8_t *writable() { return data_; }
  // Makes the buffer's own pages read-only.
  void seal() {
    if (data_pages_ > 0)
      protect(guard_ == Guard::kAfter ? base_ : base_ + page_, data_pages_ * page_, PROT_READ);
  }

  const uint8_t *data() const { return data_; }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  static void protect(uint8_t *p, size_t n, int prot) {
    if (mprotect(p, n, prot) != 0) abort();
  }

  size_t size_;
  Guard guard_;
  size_t page_ = 0;
  size_t data_pages_ = 0;
  size_t mapped_ = 0;
  uint8_t *base_ = nullptr;
  uint8_t *data_ = nullptr;
};

}  // namespace mpaframe::test

#endif  // MPAFRAME_TESTS_SUPPORT_GUARDED_BUFFER_H
