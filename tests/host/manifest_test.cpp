// Every fixture and every shared test vector, walked by the host loop and
// compared frame for frame with the packet list that ffprobe gave for it
// (recorded in tests/fixtures/manifest.txt by make_fixtures.py). Where the
// library's rules or the peer's habits give another answer, the case names the
// rule and checks the library's answer exactly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"

namespace {

using hosttest::HostRun;

struct Packet {
  uint64_t pos;
  uint64_t size;
  uint64_t duration;  // in the stream time base
};

struct Entry {
  std::string label;  // fixtures/NAME or vectors/NAME
  uint64_t bytes = 0;
  bool has_stream = false;
  int sample_rate = 0;
  int channels = 0;
  double stream_duration = -1.0;
  uint64_t time_base_den = 0;
  std::vector<Packet> packets;
};

std::vector<Entry> load_manifest() {
  std::vector<Entry> entries;
  FILE *file = fopen((hosttest::fixtures_dir() + "/manifest.txt").c_str(), "r");
  if (file == nullptr) return entries;
  char line[1024];
  while (fgets(line, sizeof line, file) != nullptr) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key.empty() || key[0] == '#') continue;
    if (key == "file") {
      entries.emplace_back();
      words >> entries.back().label;
      continue;
    }
    if (entries.empty()) continue;
    Entry &e = entries.back();
    if (key == "bytes") {
      words >> e.bytes;
    } else if (key == "stream") {
      std::string name, value;
      e.has_stream = true;
      while (words >> name >> value) {
        if (name == "sample_rate") e.sample_rate = atoi(value.c_str());
        if (name == "channels") e.channels = atoi(value.c_str());
        if (name == "duration" && value != "-") e.stream_duration = atof(value.c_str());
        if (name == "time_base") e.time_base_den = strtoull(value.c_str() + 2, nullptr, 10);
      }
    } else if (isdigit(static_cast<unsigned char>(key[0]))) {
      Packet p;
      std::string duration;
      p.pos = strtoull(key.c_str(), nullptr, 10);
      words >> p.size >> duration;
      p.duration = strtoull(duration.c_str(), nullptr, 10);
      e.packets.push_back(p);
    }
  }
  fclose(file);
  return entries;
}

std::string path_of(const std::string &label) {
  const size_t slash = label.find('/');
  const std::string top = label.substr(0, slash);
  const std::string dir = top == "fixtures"  ? hosttest::fixtures_dir()
                          : top == "samples" ? std::string(MPAFRAME_SOURCE_DIR) + "/samples"
                                             : hosttest::vectors_dir();
  return dir + "/" + label.substr(slash + 1);
}

// How the library's answer relates to the peer's on a file.
enum class Rule {
  // Frame for frame the same (the VBR tag frame aside, see below).
  kSame,
  // Every frame after the first must agree with it in sampling rate: where a
  // stream changes its sampling rate, the library follows the first rate and
  // the rest of the file holds no frame for it; the peer follows the change.
  kFirstSamplingRateOnly,
  // The peer drops leading frames until two in a row have the same channel
  // mode; the library does not look at the channel mode.
  kPeerWaitsForSteadyChannelMode,
  // The peer counts the junk between two frames into the packet of the
  // second; the library reports the frame where its header begins and the
  // junk as junk.
  kPeerPutsJunkIntoPacket,
  // The peer hands out bytes after the last frame as one more packet; the
  // library reports them as trailing bytes.
  kPeerTrailingBytesPacket,
  // The reserved version code 01 is read as MPEG-2: the library walks the
  // stream as the MPEG-2 one it was made from (fixtures/l3-cbr-22050-stereo.mp3,
  // whose peer list is the expectation); the peer finds no frame.
  kReservedVersionIsMpeg2,
  // A sync pattern inside a tag at the end: the library, following the
  // stream, accepts a header that agrees with the first frame wherever it
  // lies, here in a binary item of an APEv2 tag; the peer knows the tag (its
  // footer gives its size) and stops before it.
  kSyncInsideTrailingTag,
};

const std::map<std::string, Rule> &rules() {
  static const std::map<std::string, Rule> table = {
      {"fixtures/joined-44100-48000.mp3", Rule::kFirstSamplingRateOnly},
      {"vectors/l3-nonstandard-he_44_48khz.bit", Rule::kFirstSamplingRateOnly},
      {"vectors/l1-fl1.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l1-fl2.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l2-fl10.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l2-fl11.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l2-fl12.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"fixtures/junk-front-between.mp3", Rule::kPeerPutsJunkIntoPacket},
      {"vectors/MEANDR90.mp3", Rule::kPeerTrailingBytesPacket},
      {"fixtures/reserved-version.mp3", Rule::kReservedVersionIsMpeg2},
      {"fixtures/tag-apev2-sync-inside.mp3", Rule::kSyncInsideTrailingTag},
  };
  return table;
}

Rule rule_for(const std::string &label) {
  const auto found = rules().find(label);
  return found == rules().end() ? Rule::kSame : found->second;
}

struct Frame {
  uint64_t offset;
  uint64_t size;  // bytes present
  bool operator==(const Frame &o) const { return offset == o.offset && size == o.size; }
};

std::ostream &operator<<(std::ostream &out, const Frame &f) {
  return out << "(" << f.offset << ", " << f.size << ")";
}

std::vector<Frame> peer_frames(const Entry &e) {
  std::vector<Frame> frames;
  for (const Packet &p : e.packets) frames.push_back({p.pos, p.size});
  return frames;
}

// The library reports the first frame's Xing, Info or VBRI tag frame as frame
// 0; a demuxer drops it, as it holds no audio. It is left out here, after
// checking that it is first and the peer has no packet for it.
std::vector<Frame> audio_frames(const HostRun &run, const Entry &e) {
  std::vector<Frame> frames;
  for (const mpahost::FrameRecord &f : run.frames) {
    if (f.vbr_tag) {
      EXPECT_EQ(f.index, 0u);
      for (const Packet &p : e.packets) EXPECT_NE(p.pos, f.offset) << "tag frame in peer list";
      continue;
    }
    frames.push_back({f.offset, f.present});
  }
  return frames;
}

const Entry *find_entry(const std::string &label) {
  static const std::vector<Entry> entries = load_manifest();
  for (const Entry &e : entries) {
    if (e.label == label) return &e;
  }
  return nullptr;
}

void PrintTo(const Entry &e, std::ostream *out) { *out << e.label; }

class Manifest : public ::testing::TestWithParam<Entry> {};

const Entry *find_entry(const std::string &label);

TEST_P(Manifest, FramesAgreeWithPeer) {
  const Entry &e = GetParam();
  if (e.label.rfind("vectors/", 0) == 0 && !hosttest::have_vectors()) {
    GTEST_SKIP() << "no test streams at " << hosttest::vectors_dir();
  }
  const std::vector<uint8_t> bytes = hosttest::read_file(path_of(e.label));
  ASSERT_EQ(bytes.size(), e.bytes) << "file changed since the manifest was recorded";
  const HostRun run = hosttest::run_host(bytes);
  const mpahost::StreamSummary &s = run.summary;
  EXPECT_EQ(s.input_bytes, bytes.size());

  const std::vector<Frame> ours = audio_frames(run, e);
  const std::vector<Frame> peer = peer_frames(e);
  const Rule rule = rule_for(e.label);
  switch (rule) {
    case Rule::kSame:
      EXPECT_EQ(ours, peer);
      break;
    case Rule::kFirstSamplingRateOnly: {
      // Up to the change, frame for frame the same.
      auto rate_bits = [&bytes](uint64_t at) { return bytes[at + 2] & 0x0C; };  // b2 bits 3-2
      size_t change = 0;
      while (change < peer.size() && rate_bits(peer[change].offset) == rate_bits(peer[0].offset)) {
        ++change;
      }
      ASSERT_GT(change, 0u);
      ASSERT_LT(change, peer.size());
      ASSERT_GE(ours.size(), change);
      EXPECT_EQ(std::vector<Frame>(ours.begin(), ours.begin() + static_cast<long>(change)),
                std::vector<Frame>(peer.begin(), peer.begin() + static_cast<long>(change)));
      // Behind it, a frame is accepted on its own header once it agrees with
      // the first: the library reports the sync patterns inside the other
      // stream's frames that look like the first stream's headers, and
      // nothing of the other stream.
      for (size_t i = change; i < ours.size(); ++i) {
        EXPECT_GE(ours[i].offset, peer[change].offset);
        EXPECT_EQ(rate_bits(ours[i].offset), rate_bits(peer[0].offset));
        for (const Frame &p : peer) EXPECT_NE(p.offset, ours[i].offset) << i;
      }
      EXPECT_GT(s.trailing_bytes + s.junk_bytes, (bytes.size() - peer[change].offset) / 2);
      break;
    }
    case Rule::kPeerWaitsForSteadyChannelMode: {
      size_t steady = 0;
      while (steady + 1 < ours.size() &&
             bytes[ours[steady].offset + 3] >> 6 != bytes[ours[steady + 1].offset + 3] >> 6) {
        ++steady;
      }
      ASSERT_GT(steady, 0u) << "no channel mode change in front";
      EXPECT_EQ(std::vector<Frame>(ours.begin() + static_cast<long>(steady), ours.end()), peer);
      break;
    }
    case Rule::kPeerPutsJunkIntoPacket: {
      ASSERT_EQ(ours.size(), peer.size());
      ASSERT_FALSE(ours.empty());
      uint64_t gaps = ours[0].offset - s.id3v2_bytes;
      uint64_t ranges = gaps > 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].offset + ours[i].size, peer[i].offset + peer[i].size) << i;
        ASSERT_LE(peer[i].offset, ours[i].offset) << i;
        if (i == 0) continue;
        EXPECT_EQ(peer[i].offset, ours[i - 1].offset + ours[i - 1].size) << i;
        gaps += ours[i].offset - peer[i].offset;
        ranges += ours[i].offset > peer[i].offset;
      }
      EXPECT_EQ(s.junk_bytes, gaps);
      EXPECT_EQ(s.junk_ranges, ranges);
      EXPECT_GE(ranges, 2u);
      break;
    }
    case Rule::kReservedVersionIsMpeg2: {
      EXPECT_TRUE(peer.empty());
      const Entry *source = find_entry("fixtures/l3-cbr-22050-stereo.mp3");
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(ours, peer_frames(*source));
      EXPECT_EQ(s.version, 1);
      EXPECT_EQ(s.sample_rate, 22050);
      return;
    }
    case Rule::kSyncInsideTrailingTag: {
      // APEv2 footer, the last 32 bytes: "APETAGEX", version, size (items
      // and footer, little-endian at 12), items, flags (bit 31: a header).
      const uint8_t *footer = bytes.data() + bytes.size() - 32;
      ASSERT_EQ(memcmp(footer, "APETAGEX", 8), 0);
      const uint64_t size =
          footer[12] | footer[13] << 8 | footer[14] << 16 | uint64_t{footer[15]} << 24;
      const uint64_t tag_start = bytes.size() - size - ((footer[23] & 0x80) ? 32 : 0);
      ASSERT_GT(ours.size(), peer.size());
      EXPECT_EQ(std::vector<Frame>(ours.begin(), ours.begin() + static_cast<long>(peer.size())),
                peer);
      EXPECT_EQ(peer.back().offset + peer.back().size, tag_start);
      for (size_t i = peer.size(); i < ours.size(); ++i) EXPECT_GT(ours[i].offset, tag_start) << i;
      break;
    }
    case Rule::kPeerTrailingBytesPacket:
      ASSERT_EQ(ours.size() + 1, peer.size());
      EXPECT_EQ(ours, std::vector<Frame>(peer.begin(), peer.end() - 1));
      EXPECT_EQ(peer.back().offset, ours.back().offset + ours.back().size);
      EXPECT_EQ(peer.back().size, s.trailing_bytes);
      EXPECT_EQ(s.trailing_unknown, s.trailing_bytes);
      break;
  }

  // Every frame the peer shares with us lasts as long as the host says:
  // samples per frame over the sampling rate, in the peer's time base.
  if (rule != Rule::kPeerTrailingBytesPacket && !ours.empty()) {
    ASSERT_TRUE(e.has_stream);
    const uint64_t ticks = static_cast<uint64_t>(s.samples_per_frame) * e.time_base_den /
                           static_cast<uint64_t>(s.sample_rate);
    size_t shared = rule == Rule::kFirstSamplingRateOnly ? ours.size() : peer.size();
    for (size_t i = 0; i < shared; ++i) EXPECT_EQ(e.packets[i].duration, ticks) << i;
    if (rule != Rule::kFirstSamplingRateOnly) {
      EXPECT_EQ(s.sample_rate, e.sample_rate);
      if (rule != Rule::kPeerWaitsForSteadyChannelMode) {
        EXPECT_EQ(s.channel_mode == 3 ? 1 : 2, e.channels);
      }
    }
  }

  // A tag's frame count gives the duration the peer reads from it too.
  if (s.tag_has_frames && e.has_stream && e.stream_duration >= 0.0 && !ours.empty()) {
    EXPECT_NEAR(s.tag_duration(), e.stream_duration, 1e-5);
  }

  // Whatever the peer's answer, no byte is lost or counted twice.
  uint64_t frame_bytes = 0;
  for (const mpahost::FrameRecord &f : run.frames) frame_bytes += f.present;
  EXPECT_EQ(s.id3v2_bytes + s.junk_bytes + frame_bytes + s.trailing_bytes, bytes.size());
}

std::string entry_name(const ::testing::TestParamInfo<Entry> &info) {
  std::string name = info.param.label;
  for (char &c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Peer, Manifest, ::testing::ValuesIn(load_manifest()), entry_name);

TEST(ManifestFile, HasEveryFixtureAndVector) {
  std::map<std::string, bool> listed;
  for (const Entry &e : load_manifest()) listed[e.label] = true;
  for (const std::string dir : {"fixtures", "vectors"}) {
    if (dir == "vectors" && !hosttest::have_vectors()) continue;
    DIR *d =
        opendir((dir == "fixtures" ? hosttest::fixtures_dir() : hosttest::vectors_dir()).c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (const dirent *item = readdir(d)) {
      const std::string name = item->d_name;
      const size_t dot = name.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
      if (name[0] == '.' || ext == ".md" || ext == ".py" || ext == ".sh" || ext == ".txt") continue;
      EXPECT_TRUE(listed.count(dir + "/" + name)) << dir << "/" << name << " not in manifest";
    }
    closedir(d);
  }
}

}  // namespace
