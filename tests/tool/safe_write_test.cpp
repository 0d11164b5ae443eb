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
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace mpaframe::test
