// -r over a folder as a music library is: files that are no regular files
// (FIFOs, devices, sockets, links to them, broken links), files of other
// formats (cover art, playlists, lossless audio), the tally that closes the
// run and agrees with its status, and --problems, which prints only the
// problems.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.h"

namespace mpaframe::test {
namespace {

using nlohmann::json;

const std::string kSong = fixture("l3-cbr-44100-stereo.mp3");

// A run that cannot hang the suite: a tool still running after this long is
// ended by SIGALRM (the alarm outlives the exec), which the test sees.
ToolRun bounded() {
  ToolRun how;
  how.setup = [] { alarm(60); };
  return how;
}

// The lines of stdout that name a file in the text output.
std::vector<std::string> headings(const std::string &out) {
  std::vector<std::string> names;
  for (const std::string &line : lines(out)) {
    if (!line.empty() && line[0] != ' ') names.push_back(line);
  }
  return names;
}

struct Tally {
  size_t files = 0, clean = 0, with_problems = 0, failed = 0, skipped = 0;
};

// The closing line of stderr, read back; nullopt when it is not a tally.
std::optional<Tally> read_tally(const std::string &err) {
  const std::vector<std::string> all = lines(err);
  if (all.empty()) return std::nullopt;
  const std::regex tally(
      "mpaframe: ([0-9]+) files?: ([0-9]+) clean, ([0-9]+) with problems, ([0-9]+) failed, "
      "([0-9]+) skipped");
  std::smatch m;
  if (!std::regex_match(all.back(), m, tally)) return std::nullopt;
  return Tally{std::stoul(m[1]), std::stoul(m[2]), std::stoul(m[3]), std::stoul(m[4]),
               std::stoul(m[5])};
}

// ---- entries that are no regular file ---------------------------------------

struct Special {
  const char *name;
  std::function<bool(const std::string &path)> make;  // false: cannot be made here
  const char *reason;
};

bool make_socket(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Device nodes made in the scratch folder (mknod needs root): a character
// device with the numbers of the zero device, and a block device, neither
// of which the tool may open.
bool make_node(const std::string &path, mode_t type, unsigned major, unsigned minor) {
  return mknod(path.c_str(), type | 0644, makedev(major, minor)) == 0;
}

bool link_to(const std::string &target, const std::string &path) {
  return symlink(target.c_str(), path.c_str()) == 0;
}

TEST(Scan, OnlyRegularFilesAreReadAndTheRestNamed) {
  using namespace std::placeholders;
  const Special specials[] = {
      {"block", [](const std::string &p) { return make_node(p, S_IFBLK, 7, 0); }, "a block device"},
      {"broken", std::bind(link_to, "nowhere", _1), "a broken symbolic link"},
      {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }, "a FIFO"},
      {"fifo-link", std::bind(link_to, "fifo", _1), "a link to a FIFO"},
      {"self", std::bind(link_to, "self", _1), "a symbolic link loop"},
      {"socket", make_socket, "a socket"},
      {"up", std::bind(link_to, "..", _1), "a link to a folder, not followed"},
      {"zero", [](const std::string &p) { return make_node(p, S_IFCHR, 1, 5); },
       "a character device"},
      {"zero-link", std::bind(link_to, "zero", _1), "a link to a character device"},
  };
  TempDir dir;
  const std::string top = dir.path() + "/music";
  dir.file("music/a.mp3", read_file(kSong));
  ASSERT_TRUE(link_to("a.mp3", top + "/b-link.mp3"));
  std::string expected_err;
  size_t skipped = 0;
  for (const Special &s : specials) {
    if (!s.make(top + "/" + s.name)) {
      ASSERT_EQ(errno, EPERM) << s.name;  // no device nodes without root
      continue;
    }
    expected_err += "mpaframe: " + top + "/" + s.name + ": skipped: " + s.reason + "\n";
    ++skipped;
  }
  expected_err += "mpaframe: " + std::to_string(2 + skipped) + " files: 2 clean, 0 with " +
                  "problems, 0 failed, " + std::to_string(skipped) + " skipped\n";
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{}, {"-j", "4"}, {"--json"}, {"--jsonl", "-j", "3"}}) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"-r", top});
    const ToolResult r = run_tool(args, bounded());
    ASSERT_EQ(r.signal, 0) << "the tool hung on a special file";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, expected_err);
    if (extra.empty() || extra[0] == "-j") {
      EXPECT_EQ(headings(r.out), (std::vector<std::string>{top + "/a.mp3:", top + "/b-link.mp3:"}));
      continue;
    }
    // A skipped file has no object.
    std::vector<std::string> files;
    const json doc = extra[0] == "--json" ? json::parse(r.out) : json::array();
    for (const json &file : doc) files.push_back(file["file"]);
    for (const std::string &line : extra[0] == "--jsonl" ? lines(r.out) : lines("")) {
      files.push_back(json::parse(line)["file"]);
    }
    EXPECT_EQ(files, (std::vector<std::string>{top + "/a.mp3", top + "/b-link.mp3"})) << r.out;
  }
}

// A link into a folder closed to the user is not broken: it fails as the
// file behind it would, and so does the closed folder.
TEST(Scan, LinkOutOfReachFails) {
  TempDir dir;
  dir.file("music/closed/a.mp3", read_file(kSong));
  const std::string top = dir.path() + "/music";
  ASSERT_TRUE(link_to("closed/a.mp3", top + "/link.mp3"));
  ASSERT_EQ(chmod((top + "/closed").c_str(), 0), 0);
  ToolRun how = bounded();
  how.unprivileged = geteuid() == 0;  // root reaches into any folder
  const ToolResult r = run_tool({"-r", top}, how);
  chmod((top + "/closed").c_str(), 0755);
  if (r.status == kToolOutOfReach) GTEST_SKIP() << "nobody cannot reach " << tool_path();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mpaframe: " + top + "/closed: Permission denied\nmpaframe: " + top +
                       "/link.mp3: Permission denied\nmpaframe: 2 files: 0 clean, 0 with "
                       "problems, 2 failed, 0 skipped\n");
}

// A FIFO named on the command line is read as standard input would be: the
// user asked for it.
TEST(Scan, FifoNamedOnTheCommandLineIsRead) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::thread writer([&] {
    std::ofstream(fifo, std::ios::binary) << read_file(kSong);  // opens once the tool does
  });
  const ToolResult r = run_tool({"--json", fifo}, bounded());
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc[0]["audio_frames"], 78);
}

// ---- files of other formats ---------------------------------------------------

// What -r makes of a file in a folder: skipped, read and failed for want of
// audio, or read with audio, clean or with a problem.
enum class Outcome { kSkipped, kNoAudio, kClean, kProblems };

struct ContentCase {
  const char *name;
  std::string bytes;
  Outcome in_folder;
  const char *message;  // on stderr when named on the command line ("" with audio)
};

// An ID3v2.3 tag of `size` bytes after its header, all padding.
std::string id3v2(uint32_t size) {
  std::string header("ID3\x03\x00\x00", 6);
  for (int shift = 21; shift >= 0; shift -= 7) header += static_cast<char>(size >> shift & 0x7F);
  return header + std::string(size, '\0');
}

// Bytes that hold no sync pattern and no signature.
std::string binary(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 % 251 | 1);
  return bytes;
}

std::vector<ContentCase> content_cases() {
  const std::string song = read_file(kSong);
  const std::string flac = "fLaC" + std::string("\x00\x00\x00\x22", 4) + binary(40000);
  const std::string text = "TITLE \"Album\"\r\nFILE \"a.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n";
  const char *none = "no MPEG audio frames found";
  return {
      {"album.flac", flac, Outcome::kSkipped, "no MPEG audio frames found (a FLAC stream)"},
      {"album.cue", text, Outcome::kSkipped, "no MPEG audio frames found (a text file)"},
      {"cover.jpg", "\xFF\xD8\xFF\xE0" + binary(3000), Outcome::kSkipped,
       "no MPEG audio frames found (a JPEG image)"},
      {"empty.mp3", "", Outcome::kNoAudio, "empty file"},
      {"empty.txt", "", Outcome::kSkipped, "empty file"},
      {"folder.png", "\x89PNG\r\n\x1A\n" + binary(2000), Outcome::kSkipped,
       "no MPEG audio frames found (a PNG image)"},
      {"html.MP3", "<html><body>Not found</body></html>\n", Outcome::kNoAudio,
       "no MPEG audio frames found (a text file)"},
      {"in-riff.wav", riff_wave(song), Outcome::kProblems, ""},
      {"jpeg-first.mp3", "\xFF\xD8\xFF\xE0" + binary(3000) + song, Outcome::kProblems, ""},
      {"list.m3u", "#EXTM3U\n#EXTINF:2,a\na.mp3\n", Outcome::kSkipped,
       "no MPEG audio frames found (an M3U playlist)"},
      {"no-name", song, Outcome::kClean, ""},
      {"pcm.wav", riff_wave(std::string(4000, '\0'), 1), Outcome::kSkipped,
       "no MPEG audio frames found (a RIFF/WAVE file)"},
      {"tagged.flac", id3v2(300) + flac, Outcome::kSkipped,
       "no MPEG audio frames found (a FLAC stream)"},
      {"tagged-flac.mp3", id3v2(300) + flac, Outcome::kSkipped,
       "no MPEG audio frames found (a FLAC stream)"},
      {"Thumbs.db", binary(5000), Outcome::kSkipped, none},
      {"track.m4a", std::string("\x00\x00\x00\x20", 4) + "ftypM4A " + binary(5000),
       Outcome::kSkipped, "no MPEG audio frames found (an MP4 file)"},
      {"track.mp3", std::string("\x00\x00\x00\x20", 4) + "ftypM4A " + binary(5000),
       Outcome::kSkipped, "no MPEG audio frames found (an MP4 file)"},
      {"track.ogg", "OggS" + binary(5000), Outcome::kSkipped,
       "no MPEG audio frames found (an Ogg stream)"},
      {"text.mp2", text, Outcome::kNoAudio, "no MPEG audio frames found (a text file)"},
  };
}

TEST(Scan, FilesOfOtherFormatsAreSkippedAndCounted) {
  TempDir dir;
  const std::vector<ContentCase> cases = content_cases();
  for (const ContentCase &c : cases) dir.file(std::string("music/") + c.name, c.bytes);
  const std::string top = dir.path() + "/music";

  const ToolResult r = run_tool({"--jsonl", "-r", top}, bounded());
  std::map<std::string, json> objects;
  for (const std::string &line : lines(r.out)) {
    const json object = json::parse(line);
    objects[object["file"]] = object;
  }
  Tally expected;
  std::string expected_err;
  // The folder is read in byte order of the names, as the table is not.
  std::map<std::string, const ContentCase *> sorted;
  for (const ContentCase &c : cases) sorted[c.name] = &c;
  for (const auto &[name, c] : sorted) {
    const std::string path = top + "/" + name;
    ++expected.files;
    switch (c->in_folder) {
      case Outcome::kSkipped:
        ++expected.skipped;
        EXPECT_EQ(objects.count(path), 0u) << name << " is skipped";
        break;
      case Outcome::kNoAudio:
        ++expected.failed;
        expected_err += "mpaframe: " + path + ": " + c->message + "\n";
        ASSERT_EQ(objects.count(path), 1u) << name;
        EXPECT_EQ(objects[path]["error"], c->message) << name;
        break;
      case Outcome::kClean:
      case Outcome::kProblems:
        ++(c->in_folder == Outcome::kClean ? expected.clean : expected.with_problems);
        ASSERT_EQ(objects.count(path), 1u) << name;
        EXPECT_EQ(objects[path]["has_audio"], true) << name;
        EXPECT_EQ(objects[path]["problems"].empty(), c->in_folder == Outcome::kClean) << name;
        break;
    }
  }
  EXPECT_EQ(r.status, 1);
  char tally[200];
  snprintf(tally, sizeof tally,
           "mpaframe: %zu files: %zu clean, %zu with problems, %zu failed, %zu skipped\n",
           expected.files, expected.clean, expected.with_problems, expected.failed,
           expected.skipped);
  EXPECT_EQ(r.err, expected_err + tally);

  // Named on the command line, none is skipped.
  for (const ContentCase &c : cases) {
    const std::string path = top + "/" + c.name;
    const ToolResult named = run_tool({path}, bounded());
    const bool audio = c.in_folder == Outcome::kClean || c.in_folder == Outcome::kProblems;
    EXPECT_EQ(named.status, audio ? 0 : 1) << c.name;
    EXPECT_EQ(named.err, audio ? "" : "mpaframe: " + path + ": " + c.message + "\n") << c.name;
    EXPECT_EQ(headings(named.out), std::vector<std::string>{path + ":"}) << c.name;
  }
}

// ---- the tally --------------------------------------------------------------

// The tally counts every file in one of four, and its counts say the status:
// 0 exactly when none failed and, with --strict, none has a problem.
TEST(Scan, TallyAgreesWithTheStatus) {
  TempDir dir;
  const std::string cut = fixture("truncated-l3.mp3");
  const std::string empty = dir.file("folder/empty.mp3", "");
  dir.file("folder/song.mp3", read_file(kSong));
  dir.file("folder/cover.jpg", "\xFF\xD8\xFF\xE0" + binary(100));
  const std::string missing = dir.path() + "/missing.mp3";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *tally;
  };
  const Case cases[] = {
      {{kSong, cut}, 0, "2 files: 1 clean, 1 with problems, 0 failed, 0 skipped"},
      {{"--strict", kSong, cut}, 3, "2 files: 1 clean, 1 with problems, 0 failed, 0 skipped"},
      {{"--seek", "99", kSong, kSong}, 2, "2 files: 0 clean, 0 with problems, 2 failed, 0 skipped"},
      {{"--seek", "99", "--exact", kSong, cut},
       2,
       "2 files: 0 clean, 0 with problems, 2 failed, 0 skipped"},
      {{"--seek", "1", kSong, cut}, 0, "2 files: 1 clean, 1 with problems, 0 failed, 0 skipped"},
      {{missing, kSong}, 2, "2 files: 1 clean, 0 with problems, 1 failed, 0 skipped"},
      {{empty, kSong}, 1, "2 files: 1 clean, 0 with problems, 1 failed, 0 skipped"},
      {{"--strict", empty, kSong}, 3, "2 files: 1 clean, 0 with problems, 1 failed, 0 skipped"},
      {{"-r", dir.path() + "/folder"}, 1, "3 files: 1 clean, 0 with problems, 1 failed, 1 skipped"},
      {{"-r", dir.path() + "/folder/song.mp3"},
       0,
       "1 file: 1 clean, 0 with problems, 0 failed, 0 skipped"},
      {{"-p", cut}, 0, "1 file: 0 clean, 1 with problems, 0 failed, 0 skipped"},
  };
  for (const Case &c : cases) {
    const ToolResult r = run_tool(c.args, bounded());
    const std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(lines(r.err).back(), std::string("mpaframe: ") + c.tally) << what;
    const std::optional<Tally> t = read_tally(r.err);
    ASSERT_TRUE(t) << r.err;
    EXPECT_EQ(t->files, t->clean + t->with_problems + t->failed + t->skipped) << what;
    const bool strict = c.args[0] == "--strict";
    EXPECT_EQ(r.status == 0, t->failed == 0 && !(strict && t->with_problems > 0)) << what;
  }
  EXPECT_TRUE(run_tool({kSong}).err.empty()) << "one file named: no tally";
}

// ---- --problems ---------------------------------------------------------------

// What --problems must print for the files of a --jsonl run: each problem a
// line after the file's name, ten of one code at most and then one line
// that sums up the rest, as the text output does.
std::string expected_problem_lines(const std::string &jsonl) {
  std::string text;
  for (const std::string &line : lines(jsonl)) {
    const json file = json::parse(line);
    std::map<std::string, size_t> seen;
    for (const json &p : file["problems"]) {
      if (++seen[p["code"]] > 10) continue;
      text += file["file"].get<std::string>() + ": " + p["code"].get<std::string>();
      if (!p["offset"].is_null()) text += " at byte " + std::to_string(p["offset"].get<size_t>());
      if (!p["length"].is_null())
        text += " (" + std::to_string(p["length"].get<size_t>()) + " bytes)";
      text += ": " + p["message"].get<std::string>() + "\n";
    }
    for (const auto &[code, count] : seen) {
      if (count > 10) {
        text += file["file"].get<std::string>() + ": " + code + ": " + std::to_string(count - 10) +
                " more, listed by --json\n";
      }
    }
  }
  return text;
}

TEST(Scan, ProblemsOnlyPrintsOneLineAProblem) {
  TempDir dir;
  std::string crcs = read_file(fixture("l2-twolame-24000-crc.mp2"));
  // Bytes 4-5 of a protected frame are its CRC: every frame's fails.
  for (size_t at = crcs.find("\xFF\xF4"); at != std::string::npos;
       at = crcs.find("\xFF\xF4", at + 1))
    crcs[at + 4] = static_cast<char>(crcs[at + 4] ^ 0x5A);
  dir.file("music/a-clean.mp3", read_file(kSong));
  dir.file("music/b-cut.mp3", read_file(fixture("truncated-l3.mp3")));
  dir.file("music/c-crc.mp2", crcs);
  dir.file("music/d-junk.mp3", std::string(500, 'U') + read_file(kSong) + std::string(99, 'z'));
  dir.file("music/e-empty.mp3", "");
  dir.file("music/f-cover.jpg", "\xFF\xD8\xFF\xE0" + binary(100));
  const std::string top = dir.path() + "/music";

  const ToolResult full = run_tool({"--jsonl", "-r", top});
  const std::string expected = expected_problem_lines(full.out);
  ASSERT_GE(count(expected, "c-crc.mp2: frame_crc at byte "), 10u) << expected;
  ASSERT_TRUE(contains(expected, "c-crc.mp2: frame_crc: ")) << expected;
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--problems", "-r", top},
                                               {"-p", "-j", "4", "-r", top},
                                               {"-p", "--strict", "-r", top}}) {
    const ToolResult r = run_tool(args);
    EXPECT_EQ(r.out, expected) << args[1];
    EXPECT_EQ(r.status, args[1] == "--strict" ? 3 : full.status);
    EXPECT_EQ(r.err, full.err) << "the messages and the tally of the full run";
  }
  EXPECT_EQ(lines(full.err).back(),
            "mpaframe: 6 files: 1 clean, 3 with problems, 1 failed, 1 skipped");
}

}  // namespace
}  // namespace mpaframe::test
