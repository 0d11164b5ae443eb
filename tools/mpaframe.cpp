// mpaframe: inspect and check MPEG audio files. Prints, per file, what the
// stream is made of (frames, duration, bit rates, VBR tag, ID3v2 tag, junk,
// trailing tags), optionally every frame, as text or JSON.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoAudio = 1;
constexpr int kExitError = 2;

const char kUsage[] =
    "usage: mpaframe [--frames] [--json] [--seek TIME] [--window BYTES] FILE...\n"
    "  FILE         an MPEG audio file; - reads standard input\n"
    "  --frames     list every frame: index, byte offset, length, bit rate, sampling rate\n"
    "  --json       one JSON document for the whole run\n"
    "  --seek TIME  byte offset to start reading at for TIME (seconds, or N%)\n"
    "  --window N   bytes read at a time (at least 4096; default 65536)\n"
    "exit status: 0 every file held audio, 1 some held none, 2 usage or read error\n";

struct Settings {
  bool frames = false;
  bool json = false;
  bool seek = false;
  bool seek_percent = false;
  double seek_value = 0.0;
  mpahost::Options options;
  std::vector<std::string> files;
};

bool parse_number(const char *text, double *value) {
  char *end = nullptr;
  errno = 0;
  *value = strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && *value >= 0.0;
}

bool parse_seek(const char *text, Settings *settings) {
  std::string value(text);
  settings->seek_percent = !value.empty() && value.back() == '%';
  if (settings->seek_percent) value.pop_back();
  settings->seek = true;
  return parse_number(value.c_str(), &settings->seek_value) &&
         (!settings->seek_percent || settings->seek_value <= 100.0);
}

bool parse_window(const char *text, Settings *settings) {
  char *end = nullptr;
  errno = 0;
  const unsigned long long bytes = strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-' || bytes > (1ull << 30)) {
    return false;
  }
  settings->options.window = static_cast<size_t>(bytes);
  return true;
}

// Returns false on a usage error, after saying what it is.
bool parse_arguments(int argc, char **argv, Settings *settings) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      settings->files.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--frames") {
      settings->frames = true;
    } else if (arg == "--json") {
      settings->json = true;
    } else if (arg == "--seek" || arg == "--window") {
      if (i + 1 >= argc) {
        fprintf(stderr, "mpaframe: %s needs a value\n", arg.c_str());
        return false;
      }
      const char *value = argv[++i];
      const bool ok = arg == "--seek" ? parse_seek(value, settings) : parse_window(value, settings);
      if (!ok) {
        fprintf(stderr, "mpaframe: bad value for %s: '%s'\n", arg.c_str(), value);
        return false;
      }
    } else if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      exit(kExitOk);
    } else {
      fprintf(stderr, "mpaframe: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (settings->files.empty()) {
    fputs("mpaframe: no input file\n", stderr);
    return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8_length(const std::string &text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const size_t length = lead < 0x80                   ? 1
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4
                                                      : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// A JSON string: quotes, backslashes and control characters escaped; file
// names are bytes, so a byte that is not part of well-formed UTF-8 becomes
// U+FFFD.
std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = utf8_length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      i += 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      i += 1;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      i += 1;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out + "\"";
}

struct FileResult {
  std::string name;
  std::string error;        // set when the file could not be read
  bool read_error = false;  // open or read failure
  mpahost::StreamSummary summary;
};

std::vector<std::string> warnings_for(const mpahost::StreamSummary &s) {
  std::vector<std::string> warnings;
  char line[160];
  if (s.tag_has_frames && s.tag_frames != s.audio_frames) {
    snprintf(line, sizeof line, "%s tag gives %u frames, %llu audio frames counted",
             mpahost::tag_name(s.tag), s.tag_frames,
             static_cast<unsigned long long>(s.audio_frames));
    warnings.push_back(line);
  }
  const uint64_t stream_bytes =
      s.audio_bytes + s.first_frame_length * (s.tag != mpahost::TagKind::kNone);
  if (s.tag_has_bytes && s.tag_bytes != stream_bytes) {
    snprintf(line, sizeof line, "%s tag gives %u bytes, %llu bytes of frames counted",
             mpahost::tag_name(s.tag), s.tag_bytes, static_cast<unsigned long long>(stream_bytes));
    warnings.push_back(line);
  }
  if (s.truncated_frame) {
    snprintf(line, sizeof line, "last frame truncated: %u of %u bytes at offset %llu",
             s.truncated_present, s.truncated_length,
             static_cast<unsigned long long>(s.truncated_offset));
    warnings.push_back(line);
  }
  if (s.id3v2_truncated) warnings.push_back("ID3v2 tag runs past the end of the input");
  return warnings;
}

double seek_time(const Settings &settings, const mpahost::StreamSummary &s) {
  if (!settings.seek_percent) return settings.seek_value;
  const double total = s.tag_has_frames && s.tag_frames > 0 ? s.tag_duration() : s.duration();
  return settings.seek_value / 100.0 * total;
}

// ---- text output ----------------------------------------------------------

void print_frame_text(const mpahost::FrameRecord &f) {
  printf("%8llu %12llu %6u %4d %6d%s%s\n", static_cast<unsigned long long>(f.index),
         static_cast<unsigned long long>(f.offset), f.length, f.bit_rate, f.sample_rate,
         f.vbr_tag ? "  vbr-tag" : "", f.truncated ? "  truncated" : "");
  if (f.truncated) printf("%8s %12s %6u bytes present\n", "", "", f.present);
}

void print_summary_text(const Settings &settings, const FileResult &r) {
  const mpahost::StreamSummary &s = r.summary;
  using ull = unsigned long long;
  // With --frames the name heads the frame list already.
  if (!settings.frames) printf("%s:\n", r.name.c_str());
  if (!s.has_frames()) {
    printf("  no MPEG audio (%llu bytes read)\n", static_cast<ull>(s.input_bytes));
    return;
  }
  static const char *const kLayerNames[] = {"?", "I", "II", "III"};
  printf("  stream:    %s Layer %s, %d Hz, %s\n", mpahost::version_name(s.version),
         kLayerNames[s.layer >= 1 && s.layer <= 3 ? s.layer : 0], s.sample_rate,
         mpahost::channel_mode_name(s.channel_mode));
  printf("  frames:    %llu (%llu audio%s)\n", static_cast<ull>(s.frames),
         static_cast<ull>(s.audio_frames), s.tag != mpahost::TagKind::kNone ? " + tag frame" : "");
  printf("  duration:  %.3f s", s.duration());
  if (s.tag_has_frames) printf(" (%s tag: %.3f s)", mpahost::tag_name(s.tag), s.tag_duration());
  printf("\n  bit rate:  %.1f kbit/s average, %d kbit/s first frame, %s\n", s.average_bit_rate(),
         s.first_bit_rate, s.constant_bit_rate ? "constant" : "variable");
  if (s.tag != mpahost::TagKind::kNone) {
    printf("  vbr tag:   %s", mpahost::tag_name(s.tag));
    if (s.tag_has_frames) printf(", %u frames", s.tag_frames);
    if (s.tag_has_bytes) printf(", %u bytes", s.tag_bytes);
    if (s.tag_has_toc) printf(", table of contents");
    printf("\n");
  }
  printf("  id3v2:     %llu bytes\n", static_cast<ull>(s.id3v2_bytes));
  printf("  junk:      %llu bytes in %llu ranges\n", static_cast<ull>(s.junk_bytes),
         static_cast<ull>(s.junk_ranges));
  printf("  trailing:  %llu bytes", static_cast<ull>(s.trailing_bytes));
  if (s.trailing_bytes > 0) {
    printf(" (ID3v1 %llu, APEv2 %llu, unknown %llu)", static_cast<ull>(s.trailing_id3v1),
           static_cast<ull>(s.trailing_apev2), static_cast<ull>(s.trailing_unknown));
  }
  printf("\n");
  if (settings.seek) {
    std::string method;
    const double time = seek_time(settings, s);
    const int64_t offset = mpahost::seek_offset(s, time, &method);
    printf("  seek:      %.3f s at byte %lld (%s)\n", time, static_cast<long long>(offset),
           method.c_str());
  }
  for (const std::string &w : warnings_for(s)) printf("  warning:   %s\n", w.c_str());
}

// ---- JSON output ----------------------------------------------------------

void print_frame_json(const mpahost::FrameRecord &f) {
  printf(
      "%s\n    {\"index\": %llu, \"offset\": %llu, \"length\": %u, \"present\": %u, "
      "\"bit_rate\": %d, \"sample_rate\": %d, \"vbr_tag\": %s, \"truncated\": %s}",
      f.index == 0 ? "" : ",", static_cast<unsigned long long>(f.index),
      static_cast<unsigned long long>(f.offset), f.length, f.present, f.bit_rate, f.sample_rate,
      f.vbr_tag ? "true" : "false", f.truncated ? "true" : "false");
}

void print_summary_json(const Settings &settings, const FileResult &r) {
  const mpahost::StreamSummary &s = r.summary;
  using ull = unsigned long long;
  if (!r.error.empty()) {
    printf("  \"error\": %s,\n", json_string(r.error).c_str());
  } else {
    printf("  \"error\": null,\n");
  }
  printf("  \"input_bytes\": %llu,\n  \"has_audio\": %s,\n", static_cast<ull>(s.input_bytes),
         s.has_audio() ? "true" : "false");
  if (s.has_frames()) {
    printf(
        "  \"version\": \"%s\",\n  \"layer\": %d,\n  \"sample_rate\": %d,\n"
        "  \"channel_mode\": \"%s\",\n  \"samples_per_frame\": %d,\n",
        mpahost::version_name(s.version), s.layer, s.sample_rate,
        mpahost::channel_mode_name(s.channel_mode), s.samples_per_frame);
    printf(
        "  \"first_frame_offset\": %llu,\n  \"frame_count\": %llu,\n"
        "  \"audio_frames\": %llu,\n  \"audio_bytes\": %llu,\n  \"duration\": %.6f,\n",
        static_cast<ull>(s.first_frame_offset), static_cast<ull>(s.frames),
        static_cast<ull>(s.audio_frames), static_cast<ull>(s.audio_bytes), s.duration());
    printf(
        "  \"bit_rate_average\": %.3f,\n  \"bit_rate_first\": %d,\n"
        "  \"bit_rate_min\": %d,\n  \"bit_rate_max\": %d,\n  \"constant_bit_rate\": %s,\n",
        s.average_bit_rate(), s.first_bit_rate, s.min_bit_rate, s.max_bit_rate,
        s.constant_bit_rate ? "true" : "false");
    if (s.tag != mpahost::TagKind::kNone) {
      printf(
          "  \"vbr_tag\": {\"type\": \"%s\", \"frames\": %s, \"bytes\": %s, \"toc\": %s, "
          "\"duration\": %s},\n",
          mpahost::tag_name(s.tag),
          s.tag_has_frames ? std::to_string(s.tag_frames).c_str() : "null",
          s.tag_has_bytes ? std::to_string(s.tag_bytes).c_str() : "null",
          s.tag_has_toc ? "true" : "false",
          s.tag_has_frames ? std::to_string(s.tag_duration()).c_str() : "null");
    } else {
      printf("  \"vbr_tag\": null,\n");
    }
    if (s.truncated_frame) {
      printf("  \"truncated_frame\": {\"offset\": %llu, \"length\": %u, \"present\": %u},\n",
             static_cast<ull>(s.truncated_offset), s.truncated_length, s.truncated_present);
    } else {
      printf("  \"truncated_frame\": null,\n");
    }
  }
  printf("  \"id3v2_bytes\": %llu,\n  \"junk_bytes\": %llu,\n  \"junk_ranges\": %llu,\n",
         static_cast<ull>(s.id3v2_bytes), static_cast<ull>(s.junk_bytes),
         static_cast<ull>(s.junk_ranges));
  printf(
      "  \"trailing\": {\"bytes\": %llu, \"id3v1\": %llu, \"apev2\": %llu, "
      "\"unknown\": %llu},\n",
      static_cast<ull>(s.trailing_bytes), static_cast<ull>(s.trailing_id3v1),
      static_cast<ull>(s.trailing_apev2), static_cast<ull>(s.trailing_unknown));
  if (settings.seek && s.has_audio()) {
    std::string method;
    const double time = seek_time(settings, s);
    const int64_t offset = mpahost::seek_offset(s, time, &method);
    printf("  \"seek\": {\"time\": %.6f, \"offset\": %lld, \"method\": \"%s\"},\n", time,
           static_cast<long long>(offset), method.c_str());
  }
  printf("  \"warnings\": [");
  const std::vector<std::string> warnings = warnings_for(s);
  for (size_t i = 0; i < warnings.size(); ++i) {
    printf("%s%s", i ? ", " : "", json_string(warnings[i]).c_str());
  }
  printf("]\n");
}

// ---- one file -------------------------------------------------------------

// Opens name ("-" is standard input); returns -1 after setting error.
int open_input(const std::string &name, std::string *error) {
  if (name == "-") return STDIN_FILENO;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "is a directory";
    close(fd);
    return -1;
  }
  return fd;
}

// Returns the file's exit status.
int process_file(const Settings &settings, const std::string &name, bool first_file) {
  FileResult result;
  result.name = name == "-" ? "(standard input)" : name;
  const int fd = open_input(name, &result.error);
  result.read_error = fd < 0;

  if (settings.json) {
    printf("%s{\n  \"file\": %s,\n", first_file ? "" : ",\n", json_string(result.name).c_str());
  } else if (settings.frames && fd >= 0) {
    printf("%s:\n%8s %12s %6s %4s %6s\n", result.name.c_str(), "index", "offset", "length", "kbps",
           "Hz");
  }

  if (fd >= 0) {
    mpahost::FrameCallback on_frame;
    if (settings.frames) {
      if (settings.json) printf("  \"frames\": [");
      on_frame = settings.json ? print_frame_json : print_frame_text;
    }
    mpahost::FdSource source(fd);
    result.summary = mpahost::scan_stream(source, settings.options, on_frame);
    if (settings.frames && settings.json) printf("\n  ],\n");
    if (fd != STDIN_FILENO) close(fd);
    if (result.summary.read_failed) {
      result.read_error = true;
      result.error = std::string("read error: ") + strerror(result.summary.read_errno);
    } else if (result.summary.input_bytes == 0) {
      result.error = "empty file";
    } else if (!result.summary.has_frames()) {
      result.error = "no MPEG audio frames found";
    } else if (!result.summary.has_audio()) {
      result.error = "no audio frames, only a VBR tag frame";
    }
  }

  if (settings.json) {
    print_summary_json(settings, result);
    printf("}");
  } else if (fd >= 0) {
    print_summary_text(settings, result);
  }
  fflush(stdout);
  if (!result.error.empty()) {
    fprintf(stderr, "mpaframe: %s: %s\n", result.name.c_str(), result.error.c_str());
  }
  if (result.read_error) return kExitError;
  return result.summary.has_audio() ? kExitOk : kExitNoAudio;
}

}  // namespace

int main(int argc, char **argv) {
  Settings settings;
  if (!parse_arguments(argc, argv, &settings)) {
    fputs(kUsage, stderr);
    return kExitError;
  }
  int status = kExitOk;
  if (settings.json) printf("[\n");
  for (size_t i = 0; i < settings.files.size(); ++i) {
    const int file_status = process_file(settings, settings.files[i], i == 0);
    if (file_status > status) status = file_status;
  }
  if (settings.json) printf("\n]\n");
  return status;
}
