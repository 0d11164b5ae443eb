#include "safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <vector>

#include "cli.h"
#include "output.h"

namespace mpaframe::tool {

namespace {

// ---- the temporary files a signal must remove ---------------------------------

// A slot holds one temporary file's name while it exists. The handler reads
// slots that are active; a name is written only into a slot it has claimed
// (kFilling), which the handler passes over. Static storage: zero, so free.
enum SlotState : int { kFree = 0, kFilling = 1, kActive = 2 };
struct Slot {
  std::atomic<int> state;
  char path[PATH_MAX];
};
// Each job's file and its backup, with room to spare.
constexpr size_t kSlots = 2 * kMaxJobs + 8;
Slot g_slots[kSlots];

int claim_slot(const std::string &path) {
  if (path.size() >= PATH_MAX) return -1;
  for (size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kActive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;  // the file is still written safely; only a signal would leave it
}

void release_slot(int *slot) {
  if (*slot < 0) return;
  g_slots[*slot].state.store(kFilling, std::memory_order_release);
  g_slots[*slot].state.store(kFree, std::memory_order_release);
  *slot = -1;
}

extern "C" void remove_temporaries_and_die(int signal_number) {
  for (Slot &slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kActive) unlink(slot.path);
  }
  // Ended as the signal would have ended it: its own action, raised again.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  if (sigaction(signal_number, &action, nullptr) == 0 && raise(signal_number) == 0) return;
  _exit(128 + signal_number);
}

// ---- files and folders -----------------------------------------------------------

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside path for a temporary file: hidden, unlikely to be taken, and
// short enough for any file system whatever path's own name.
std::string temporary_name(const std::string &path, const char *what) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  constexpr size_t kNameBytes = 200;
  if (name.size() > kNameBytes) name.resize(kNameBytes);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}());
  std::string unique(10, 'x');
  for (char &c : unique) c = kLetters[random() % (sizeof kLetters - 1)];
  return folder + "." + name + "." + what + "-" + unique;
}

// Makes a temporary file beside path (make: creates the name, or fails with
// EEXIST when it is taken). The name is in a slot before the file exists,
// so that a signal at any moment finds it.
bool make_temporary(const std::string &path, const char *what,
                    const std::function<bool(const std::string &)> &make, std::string *name,
                    int *slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temporary_name(path, what);
    *slot = claim_slot(*name);
    if (make(*name)) return true;
    const int error = errno;
    release_slot(slot);
    if (error != EEXIST) {
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

// The mode of a new file: what open(2) would give it under the umask.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The owner, group and mode of the file replaced; where the owner cannot be
// given (not root), the group still may be, and the mode is set after it.
void take_over_attributes(int fd, bool had_target, const struct stat &target) {
  if (had_target && (target.st_uid != geteuid() || target.st_gid != getegid()) &&
      fchown(fd, target.st_uid, target.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) {
    // Neither: the file is the writer's own, as a new file would be.
  }
  if (fchmod(fd, had_target ? target.st_mode & 07777 : new_file_mode()) != 0) {
    // The temporary file's own mode, 0600, is the safe one to be left with.
  }
}

void sync_folder(const std::string &path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A file system that cannot sync a folder still has the rename.
  (void)fsync(fd);
  close(fd);
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool write_all(int fd, const uint8_t *data, size_t size, int *error) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = put < 0 ? errno : EIO;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool file_holds(int fd, const uint8_t *data, size_t size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != size) return false;
  std::vector<uint8_t> block(std::min<size_t>(size, 1u << 20));
  uint64_t at = 0;
  while (at < size) {
    const ssize_t got = pread(fd, block.data(), std::min<uint64_t>(size - at, block.size()),
                              static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || memcmp(block.data(), data + at, static_cast<size_t>(got)) != 0) return false;
    at += static_cast<uint64_t>(got);
  }
  return true;
}

std::string unwritable_target(const std::string &path, struct stat *existing) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return error_text(errno);
    st = {};
    st.st_mode = 0;
  } else if (S_ISLNK(st.st_mode)) {
    return "is a symbolic link";
  } else if (S_ISDIR(st.st_mode)) {
    return "is a directory";
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    return "is a device";
  } else if (S_ISFIFO(st.st_mode)) {
    return "is a FIFO";
  } else if (S_ISSOCK(st.st_mode)) {
    return "is a socket";
  } else if (!S_ISREG(st.st_mode)) {
    return "is not a regular file";
  }
  if (existing != nullptr) *existing = st;
  return "";
}

void remove_temporaries_on_signals() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction old = {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = remove_temporaries_and_die;
    sigfillset(&action.sa_mask);
    if (sigaction(signal_number, &action, nullptr) != 0) {
      // Left as it was: the file is still written safely, a signal only
      // would leave its temporary file.
    }
  }
  // A file grown past the size limit is a write error, reported as any other,
  // not the end of the tool with its temporary file left.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
    // Then the limit ends the tool as it would have.
  }
}

bool SafeFile::open(const std::string &target, std::string *error) {
  discard();
  const std::string reason = unwritable_target(target, &target_stat_);
  if (!reason.empty()) {
    *error = reason;
    return false;
  }
  had_target_ = target_stat_.st_mode != 0;
  target_ = target;
  const auto create = [this](const std::string &name) {
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    return fd_ >= 0;
  };
  if (!make_temporary(target, "mpaframe", create, &temporary_, &slot_)) {
    *error = error_text(errno);
    temporary_.clear();
    return false;
  }
  take_over_attributes(fd_, had_target_, target_stat_);
  error_ = 0;
  size_ = 0;
  written_back_ = 0;
  return true;
}

bool SafeFile::write(const void *data, size_t size) {
  if (fd_ < 0 || error_ != 0) return false;
  // A few MiB a call, each given to the disk as it is written.
  constexpr size_t kStep = 8u << 20;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  while (size > 0) {
    const size_t n = std::min(size, kStep);
    if (!write_all(fd_, bytes, n, &error_)) return false;
    size_ += n;
    bytes += n;
    size -= n;
    start_writeback();
  }
  return true;
}

// The disk is given what is written as it comes, a few MiB at a time, so
// that the sync at the end waits for little; the sync makes it sure.
void SafeFile::start_writeback() {
  constexpr uint64_t kStep = 8u << 20;
  if (size_ - written_back_ < kStep) return;
  (void)sync_file_range(fd_, static_cast<off_t>(written_back_),
                        static_cast<off_t>(size_ - written_back_), SYNC_FILE_RANGE_WRITE);
  written_back_ = size_;
}

bool SafeFile::write_at(uint64_t offset, const void *data, size_t size) {
  if (fd_ < 0 || error_ != 0) return false;
  if (offset + size > size_) {
    error_ = EINVAL;
    return false;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  while (size > 0) {
    const ssize_t put = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = put < 0 ? errno : EIO;
      return false;
    }
    bytes += put;
    offset += static_cast<uint64_t>(put);
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool SafeFile::copy_from(int in_fd, uint64_t offset, uint64_t length) {
  if (fd_ < 0 || error_ != 0) return false;
  // Through a buffer: the kernel's own copy (copy_file_range) splices page
  // by page and, with the writeback going on, was the slower here.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(length, 1u << 20)));
  while (length > 0) {
    const ssize_t got =
        pread(in_fd, block.data(), static_cast<size_t>(std::min<uint64_t>(length, block.size())),
              static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = got < 0 ? errno : EIO;  // 0: the input ended early
      return false;
    }
    if (!write(block.data(), static_cast<size_t>(got))) return false;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }
  return true;
}

bool SafeFile::commit(const Check &check, const std::string &backup, std::string *error) {
  if (!settle(check, error)) return false;
  if (!backup.empty() && had_target_ && !keep_backup(target_, target_stat_, backup, error)) {
    discard();
    return false;
  }
  return put_in_place(error);
}

bool SafeFile::settle(const Check &check, std::string *error) {
  auto fail = [&](std::string why) {
    *error = std::move(why);
    discard();
    return false;
  };
  if (fd_ < 0) return fail("not open");
  if (error_ != 0) return fail("write error: " + error_text(error_));
  if (fsync(fd_) != 0) return fail("write error: " + error_text(errno));
  if (check) {
    std::string failed = check(fd_);
    if (!failed.empty()) return fail(std::move(failed));
  }
  // The target as it is now: what was checked may have been replaced.
  struct stat now = {};
  const std::string reason = unwritable_target(target_, &now);
  if (!reason.empty()) return fail(reason);
  const bool exists = now.st_mode != 0;
  if (exists != had_target_ || (exists && !same_file(now, target_stat_))) {
    return fail("it changed while it was being written");
  }
  return true;
}

bool SafeFile::put_in_place(std::string *error) {
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = error_text(errno);
    discard();
    return false;
  }
  release_slot(&slot_);
  temporary_.clear();
  close(fd_);
  fd_ = -1;
  sync_folder(target_);
  return true;
}

// A copy of target at backup: a hard link renamed into place, or, where the
// file system has none, a copy written as any other file.
bool SafeFile::keep_backup(const std::string &target, const struct stat &target_stat,
                           const std::string &backup, std::string *error) {
  struct stat existing = {};
  const std::string reason = unwritable_target(backup, &existing);
  if (!reason.empty()) {
    *error = "--backup " + printable(backup) + ": " + reason;
    return false;
  }
  if (existing.st_mode != 0 && same_file(existing, target_stat)) return true;  // already a link
  std::string link_name;
  int slot = -1;
  const auto link_to = [&](const std::string &name) {
    return link(target.c_str(), name.c_str()) == 0;
  };
  if (make_temporary(backup, "backup", link_to, &link_name, &slot)) {
    const bool renamed = rename(link_name.c_str(), backup.c_str()) == 0;
    const int cause = errno;
    if (!renamed) unlink(link_name.c_str());
    release_slot(&slot);
    if (!renamed) *error = "--backup " + printable(backup) + ": " + error_text(cause);
    return renamed;
  }
  if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK) {
    *error = "--backup " + printable(backup) + ": " + error_text(errno);
    return false;
  }
  const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    *error = "--backup " + printable(backup) + ": " + error_text(errno);
    return false;
  }
  SafeFile copy;
  std::string why;
  bool kept = copy.open(backup, &why);
  if (kept) {
    copy.copy_from(in, 0, static_cast<uint64_t>(target_stat.st_size));
    if (fchmod(copy.fd(), target_stat.st_mode & 07777) != 0) {
      // The new file's own mode: the copy is whole all the same.
    }
    kept = copy.settle(nullptr, &why) && copy.put_in_place(&why);
  }
  close(in);
  if (!kept) *error = "--backup " + printable(backup) + ": " + why;
  return kept;
}

void SafeFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  release_slot(&slot_);
}

}  // namespace mpaframe::tool
