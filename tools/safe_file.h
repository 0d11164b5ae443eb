// The one way the tool writes a user's file: into a temporary file beside
// the target, flushed and synced, checked, and only then renamed over it, so
// that the target is either as it was or whole, never half-written, whatever
// fails (a full disk, a write error, a signal). A target that is not a
// regular file (a symbolic link, a device, a FIFO, a socket, a folder) is
// refused: renaming over it would replace it, and as root that could be
// /dev/null.
#ifndef MPAFRAME_TOOLS_SAFE_FILE_H
#define MPAFRAME_TOOLS_SAFE_FILE_H

#include <stdint.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace mpaframe::tool {

// Why path cannot be a target ("is a symbolic link", "is a device"...), or
// empty when it can: it does not exist, or it is a regular file (then
// *existing holds what lstat says of it, when given).
std::string unwritable_target(const std::string &path, struct stat *existing = nullptr);

// Whether the file on fd holds exactly size bytes, data's: a write read back.
bool file_holds(int fd, const uint8_t *data, size_t size);

// Signals that would end the tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE)
// first remove the temporary files being written, then end it as they would
// have; a signal the tool was started with ignored stays ignored. Called once
// before any file is written (and before other threads start).
void remove_temporaries_on_signals();

class SafeFile {
 public:
  SafeFile() = default;
  ~SafeFile() { discard(); }
  SafeFile(const SafeFile &) = delete;
  SafeFile &operator=(const SafeFile &) = delete;

  // Checks target and opens a temporary file beside it, for reading and
  // writing, with the mode (and, where allowed, the owner) of the file it
  // replaces, or of a new file. False with *error set ("is a FIFO", or the
  // system's words).
  bool open(const std::string &target, std::string *error);

  // Appends bytes; the first failure is kept, and commit reports it.
  bool write(const void *data, size_t size);
  // Writes bytes over what was written at offset (the file does not grow).
  bool write_at(uint64_t offset, const void *data, size_t size);
  // Appends length bytes of in_fd from offset.
  bool copy_from(int in_fd, uint64_t offset, uint64_t length);
  // The temporary file, to read back what was written.
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

  // What commit checks once the data is synced: empty, or why the file must
  // not replace the target.
  using Check = std::function<std::string(int fd)>;

  // Syncs, checks, and renames the temporary file over the target, keeping a
  // copy of the target at backup first when backup is not empty (a hard
  // link where the file system has them). On any failure the temporary file
  // is removed, the target and the backup are as they were, and *error says
  // why.
  bool commit(const Check &check, const std::string &backup, std::string *error);

  // Removes the temporary file; the target is left as it was.
  void discard();

 private:
  void start_writeback();
  // commit's steps: synced and checked (and the target still what it was),
  // then renamed over the target.
  bool settle(const Check &check, std::string *error);
  bool put_in_place(std::string *error);
  // A copy of target at backup: a hard link renamed into place, or, where
  // the file system has none, a copy written as any other file.
  static bool keep_backup(const std::string &target, const struct stat &target_stat,
                          const std::string &backup, std::string *error);

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int slot_ = -1;  // where the signal handler finds temporary_
  int error_ = 0;  // errno of the first failed write
  uint64_t size_ = 0;
  uint64_t written_back_ = 0;  // bytes given to the disk so far
  bool had_target_ = false;
  struct stat target_stat_ = {};
};

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_SAFE_FILE_H
