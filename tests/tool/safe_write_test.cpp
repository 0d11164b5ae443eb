// Every file the tool writes (--index, and the repaired streams of --fix)
// goes through a temporary file beside its target and a rename: a target
// that is not a regular file is refused and left as it was, a failed write
// leaves the target as it was and no temporary file behind, and the input is
// never changed. Devices are nodes made in a scratch folder, never the
// machine's own: a faulty rename would replace them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_support.h"

namespace mpaframe::test {
namespace {

const std::string kSong = fixture("l3-vbr-xing-44100.mp3");

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (const dirent *entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool write_whole(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && written;
}

mode_t kind_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A folder of targets that are no regular file: a device node (a copy of
// the null device's numbers, when mknod is permitted), a FIFO, a symbolic
// link to a file, a folder.
struct Targets {
  TempDir dir;
  bool have_device = false;
  std::string device, fifo, link, linked, folder;
  Targets() {
    device = dir.path() + "/node";
    have_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    fifo = dir.path() + "/fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    linked = dir.file("linked.txt", "keep me");
    link = dir.path() + "/link";
    EXPECT_EQ(symlink(linked.c_str(), link.c_str()), 0);
    folder = dir.path() + "/folder";
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  struct Target {
    std::string path;
    const char *reason;
    mode_t kind;
  };
  std::vector<Target> all() const {
    std::vector<Target> targets = {{fifo, "is a FIFO", S_IFIFO},
                                   {link, "is a symbolic link", S_IFLNK},
                                   {folder, "is a directory", S_IFDIR}};
    if (have_device) targets.push_back({device, "is a device", S_IFCHR});
    return targets;
  }
  // Each target is what it was, and nothing else appeared beside them.
  void expect_untouched() const {
    for (const Target &t : all()) EXPECT_EQ(kind_of(t.path), t.kind) << t.path;
    EXPECT_EQ(read_file(linked), "keep me");
    std::vector<std::string> expected = {"fifo", "folder", "link", "linked.txt"};
    if (have_device) expected.push_back("node");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_TRUE(names_in(folder).empty());
  }
};

// --index FILE writes only a regular file or a new one: a device, a FIFO, a
// link or a folder is refused by name and left as it was.
TEST(SafeWrite, IndexTargetsThatAreNoRegularFile) {
  const Targets targets;
  if (!targets.have_device) std::cerr << "mknod is not permitted here: no device node\n";
  for (const Targets::Target &t : targets.all()) {
    const ToolResult r = run_tool({"--index", t.path, kSong});
    EXPECT_EQ(r.status, 2) << t.path;
    EXPECT_EQ(r.err, "mpaframe: " + kSong + ": --index: " + t.path + ": " + t.reason + "\n");
  }
  targets.expect_untouched();
}

// A regular index file is replaced whole and keeps its mode; a new one gets
// the mode the umask gives.
TEST(SafeWrite, IndexFileReplacedKeepsItsMode) {
  TempDir dir;
  const std::string old = dir.file("old.idx", "not an index");
  ASSERT_EQ(chmod(old.c_str(), 0640), 0);
  ASSERT_EQ(run_tool({"--index", old, kSong}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(old).substr(0, 8), "MPAFSIDX");
  const std::string fresh = dir.path() + "/new.idx";
  ToolRun masked;
  masked.setup = [] { umask(027); };
  ASSERT_EQ(run_tool({"--index", fresh, kSong}, masked).status, 0);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(fresh), read_file(old));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.idx", "old.idx"}));
}

// ---- the repaired streams of --fix -------------------------------------------------

// A file that needs repair (junk in front of a clean stream), in a folder of
// its own, and what its repair is.
struct Damaged {
  TempDir dir;
  std::string path, bytes, repaired;
  explicit Damaged(size_t copies = 1) {
    std::string audio;
    const std::string stream = read_file(fixture("l3-notag-44100.mp3"));
    for (size_t i = 0; i < copies; ++i) audio += stream;
    bytes = std::string(99, 'j') + audio;
    repaired = audio;
    path = dir.file("damaged.mp3", bytes);
  }
  void expect_unchanged() const { EXPECT_EQ(read_file(path), bytes) << "the input changed"; }
};

// Temporary files the tool left in a folder.
std::vector<std::string> temporaries_in(const std::string &folder) {
  std::vector<std::string> found;
  for (const std::string &name : names_in(folder)) {
    if (name.find(".mpaframe-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// A tmpfs mounted over a scratch folder while it lives, when mounting is
// permitted here.
class Mount {
 public:
  Mount(const std::string &at, unsigned long flags, const std::string &options) : at_(at) {
    mkdir(at.c_str(), 0755);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~Mount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// -o names a device, a FIFO, a link or a folder: refused, and left as it was.
TEST(SafeWrite, RepairTargetsThatAreNoRegularFile) {
  const Targets targets;
  const Damaged damaged;
  for (const Targets::Target &t : targets.all()) {
    const ToolResult r = run_tool({"--fix", damaged.path, "-o", t.path});
    EXPECT_EQ(r.status, 2) << t.path;
    EXPECT_EQ(r.err, "mpaframe: " + damaged.path + ": -o " + t.path + ": " + t.reason + "\n");
  }
  targets.expect_untouched();
  damaged.expect_unchanged();
}

// An output that is the input, by its name, a hard link or through a
// symbolic link, is refused unless --in-place says so; --in-place does not
// replace a symbolic link.
TEST(SafeWrite, RepairOutputThatIsTheInput) {
  const Damaged damaged;
  const std::string hard = damaged.dir.path() + "/hard.mp3";
  ASSERT_EQ(link(damaged.path.c_str(), hard.c_str()), 0);
  const std::string soft = damaged.dir.path() + "/soft.mp3";
  ASSERT_EQ(symlink(damaged.path.c_str(), soft.c_str()), 0);
  for (const std::string &out : {damaged.path, hard, soft}) {
    const ToolResult r = run_tool({"--fix", damaged.path, "-o", out});
    EXPECT_EQ(r.status, 2) << out;
    EXPECT_EQ(r.err, "mpaframe: " + damaged.path + ": -o " + out +
                         ": is the input itself (--in-place replaces a file)\n");
  }
  const ToolResult through_link = run_tool({"--fix", "--in-place", soft});
  EXPECT_EQ(through_link.status, 2);
  EXPECT_EQ(through_link.err, "mpaframe: " + soft + ": --in-place: is a symbolic link\n");
  damaged.expect_unchanged();
  EXPECT_EQ(kind_of(soft), static_cast<mode_t>(S_IFLNK));
  EXPECT_TRUE(temporaries_in(damaged.dir.path()).empty());
}

// A full disk: the write fails with the system's words, the target keeps
// what it held, in place as with -o, and no temporary file is left.
TEST(SafeWrite, RepairOnAFullDisk) {
  const Damaged damaged(8);  // about 250 KB
  TempDir scratch;
  const std::string disk = scratch.path() + "/disk";
  const Mount small(disk, 0, "size=64k");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string out = disk + "/out.mp3";
  ASSERT_FALSE(scratch.file("disk/out.mp3", "old").empty());
  const ToolResult r = run_tool({"--fix", damaged.path, "-o", out});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mpaframe: " + damaged.path + ": -o " + out +
                       ": write error: No space left on device\n");
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(names_in(disk), std::vector<std::string>{"out.mp3"});
  damaged.expect_unchanged();

  // In place, on a disk with room for the file but not for its repair.
  const Damaged one;
  const std::string song = scratch.file("disk/song.mp3", one.bytes);
  ASSERT_EQ(read_file(song), one.bytes) << "it fits";
  const std::string filler = disk + "/filler";
  {
    // What is left, less a little: the repair cannot fit.
    const std::string block(1024, 'f');
    FILE *f = fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
  }
  const ToolResult in_place = run_tool({"--fix", "--in-place", song});
  EXPECT_EQ(in_place.status, 2);
  EXPECT_TRUE(contains(in_place.err, ": --in-place: write error: No space left on device"))
      << in_place.err;
  EXPECT_EQ(read_file(song), one.bytes);
  EXPECT_TRUE(temporaries_in(disk).empty());
}

// A folder the tool may not write in: read-only to the user, or a file
// system mounted read-only.
TEST(SafeWrite, RepairIntoAReadOnlyFolder) {
  const Damaged damaged;
  TempDir scratch;
  bool tried = false;
  // As nobody, into a folder of root's that others may only read.
  const std::string closed = scratch.path() + "/closed";
  ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
  ToolRun as_nobody;
  as_nobody.unprivileged = true;
  const ToolResult r = run_tool({"--fix", damaged.path, "-o", closed + "/out.mp3"}, as_nobody);
  if (r.status != kToolOutOfReach && r.status != 99 && getuid() == 0) {
    tried = true;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "mpaframe: " + damaged.path + ": -o " + closed + "/out.mp3: Permission denied\n");
    EXPECT_TRUE(names_in(closed).empty());
  }
  const std::string read_only = scratch.path() + "/read-only";
  const Mount mounted(read_only, MS_RDONLY, "size=64k");
  if (mounted.mounted()) {
    tried = true;
    const ToolResult ro = run_tool({"--fix", damaged.path, "-o", read_only + "/out.mp3"});
    EXPECT_EQ(ro.status, 2);
    EXPECT_EQ(ro.err, "mpaframe: " + damaged.path + ": -o " + read_only +
                          "/out.mp3: Read-only file system\n");
  }
  damaged.expect_unchanged();
  if (!tried) GTEST_SKIP() << "neither running as nobody nor mounting is permitted here";
}

// The tool, started with its output and error thrown away; its process id.
pid_t start_tool(const std::vector<std::string> &args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> words = {tool_path()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(98);
  }
  return pid;
}

// Killed while it writes: the target is either as it was or whole, never
// half-written, the input is unchanged, and a signal that can be caught
// leaves no temporary file. A SIGKILL cannot be caught: its temporary file
// stays, beside a target still whole.
TEST(SafeWrite, KilledInTheMiddleOfAWrite) {
  if (!emulator().empty()) GTEST_SKIP() << "the signal would reach the emulator";
  const Damaged damaged(1500);  // about 48 MB
  for (const bool in_place : {false, true}) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(std::string(in_place ? "in place, " : "-o, ") + strsignal(signal_number));
      TempDir out_dir;
      const std::string out =
          in_place ? out_dir.file("song.mp3", damaged.bytes) : out_dir.file("out.mp3", "old");
      const std::string before = read_file(out);
      bool in_the_middle = false;
      for (int attempt = 0; attempt < 10 && !in_the_middle; ++attempt) {
        const pid_t pid = in_place ? start_tool({"--fix", "--in-place", out})
                                   : start_tool({"--fix", damaged.path, "-o", out});
        // The temporary file exists from the first write to the rename.
        bool seen = false;
        for (int wait = 0; wait < 200000 && !seen; ++wait) {
          seen = !temporaries_in(out_dir.path()).empty();
          if (!seen && waitpid(pid, nullptr, WNOHANG) == pid) break;
        }
        if (seen) kill(pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string now = read_file(out);
        EXPECT_TRUE(now == before || now == damaged.repaired) << "half-written: " << now.size();
        in_the_middle = seen && now == before && WIFSIGNALED(status);
        if (in_the_middle && signal_number != SIGKILL) {
          EXPECT_TRUE(temporaries_in(out_dir.path()).empty());
        }
        if (now != before) {
          ASSERT_TRUE(write_whole(out, before));
        }
      }
      EXPECT_TRUE(in_the_middle) << "never killed before the rename";
      damaged.expect_unchanged();
    }
  }
}

// A run of the tool with write_faults.c preloaded and the faults named set.
// AddressSanitizer, in the sanitizer build, would otherwise refuse a library
// loaded before its own.
ToolRun with_faults(const std::vector<std::pair<const char *, const char *>> &faults) {
  ToolRun run;
  run.setup = [faults] {
    setenv("LD_PRELOAD", MPAFRAME_WRITE_FAULTS, 1);
    for (const auto &[name, value] : faults) setenv(name, value, 1);
    const char *asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
  };
  return run;
}

// The check before the rename: a byte that the disk lost between the write
// and the read back (flipped by a preloaded fault) makes the repair fail,
// status 4, with the target as it was.
TEST(SafeWrite, AFailedCheckLeavesTheTarget) {
  if (!emulator().empty()) GTEST_SKIP() << "the fault library would be preloaded into the emulator";
  const Damaged damaged;
  for (const bool in_place : {false, true}) {
    TempDir out_dir;
    const std::string out =
        in_place ? out_dir.file("song.mp3", damaged.bytes) : out_dir.file("out.mp3", "old");
    const std::string before = read_file(out);
    const ToolRun faulty = with_faults({{"MPAFRAME_FAULT_FLIP", "5000"}});
    const ToolResult r = in_place ? run_tool({"--fix", "--in-place", out}, faulty)
                                  : run_tool({"--fix", damaged.path, "-o", out}, faulty);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err,
                         ": cannot be repaired faithfully: the repaired file did not read "
                         "back as promised: its bytes are not those the repair wrote\n"))
        << r.err;
    EXPECT_EQ(read_file(out), before);
    EXPECT_TRUE(temporaries_in(out_dir.path()).empty());
  }
  damaged.expect_unchanged();
}

// Where the file system has no hard links (FAT), the backup is a copy.
TEST(SafeWrite, BackupWithoutHardLinks) {
  if (!emulator().empty()) GTEST_SKIP() << "the fault library would be preloaded into the emulator";
  const Damaged damaged;
  ASSERT_EQ(chmod(damaged.path.c_str(), 0604), 0);
  ToolRun no_links = with_faults({{"MPAFRAME_FAULT_NO_LINK", "1"}});
  const ToolResult in_place =
      run_tool({"--fix", "--in-place", "--backup=~", damaged.path}, no_links);
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_EQ(read_file(damaged.path), damaged.repaired);
  EXPECT_EQ(read_file(damaged.path + "~"), damaged.bytes);
  struct stat backup;
  ASSERT_EQ(stat((damaged.path + "~").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_mode & 07777, 0604u);
  EXPECT_EQ(backup.st_nlink, 1u) << "a copy, not a link";
  EXPECT_TRUE(temporaries_in(damaged.dir.path()).empty());
}

}  // namespace
}  // namespace mpaframe::test
