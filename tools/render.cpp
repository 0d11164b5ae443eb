/*
 * Renders a Summary, and the frame, seek and fix reports beside it, in two forms: indented text
 * lines and Json objects. summary_text and summary_json put their result together from small
 * helpers, which share no state and return or fill in one part each. Helpers that read
 * segments.front() rely on the caller having checked has_frames(). The text form passes messages
 * and encoder names through printable, while the JSON form keeps them raw and leaves escaping to
 * the dump.
 */
#include "render.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include <map>

namespace mpaframe::tool {

namespace {

// Seconds to the microsecond: the JSON carries no more digits than mean
// something.
double rounded_seconds(double seconds) { return round(seconds * 1e6) / 1e6; }

// An absent value turns into null, so its key still appears in the object.
template <typename T>
Json optional_json(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

using ull = unsigned long long;

// Needs at least one segment. The stream line describes the first one only, while the lines below
// it use the totals of the Summary; further segments are left to segments_text.
std::string stream_text(const Summary &s) {
  const Segment &first = s.segments.front();
  std::string text =
      format("  stream:    %s Layer %s, %d Hz, %d channel%s (%s)\n", version_name(first.version),
             layer_name(first.layer), first.sample_rate, first.channels,
             first.channels == 1 ? "" : "s", channel_mode_name(first.channel_mode));
  // size() - 1 is the place of the final newline, so the words go in before it and the line ends
  // "(stereo), free format".
  if (first.free_frame_length != 0) text.insert(text.size() - 1, ", free format");
  // With a VBR tag and 101 frames, 100 of them audio, this reads "101 (100 audio + tag frame)".
  text += format("  frames:    %llu (%llu audio%s)\n", static_cast<ull>(s.frame_count),
                 static_cast<ull>(s.audio_frames),
                 s.vbr_tag && s.frame_count > s.audio_frames ? " + tag frame" : "");
  text += format("  duration:  %s (%.3f s), %llu samples", clock_time(s.duration).c_str(),
                 s.duration, static_cast<ull>(s.samples));
  // The whole-frame duration is worth showing only where the two sample counts differ; otherwise
  // it would repeat the figure before it.
  if (s.samples != s.raw_samples) {
    text += format("; whole frames %s (%.3f s)", clock_time(s.frame_duration).c_str(),
                   s.frame_duration);
  }
  text += "\n";
  // Rates are held in bit/s. The average keeps one decimal, while the limits use integer division,
  // so 128000 shows as 128.
  text += format("  bit rate:  %.1f kbit/s average, %d to %d kbit/s, %s\n",
                 s.average_bit_rate() / 1000.0, s.bit_rate_min / 1000, s.bit_rate_max / 1000,
                 s.constant_bit_rate ? "constant" : "variable");
  return text;
}

// Whether the frames carry a CRC-16 and what came of checking it: a file
// with every CRC good says so as plainly as one with a CRC that fails.
std::string crc_text(const FrameCrcs &c) {
  // Without this return, a file with no CRCs would claim that "0 checked, all match".
  if (c.protected_frames == 0) return "  crc:       none in the frames\n";
  std::string text = format("  crc:       in %llu of %llu frames, %llu checked",
                            static_cast<ull>(c.protected_frames), static_cast<ull>(c.frames),
                            static_cast<ull>(c.checked));
  // The claim covers the checked frames only: 10 protected frames of which 8 were checked still
  // give "8 checked, all match".
  if (c.mismatched == 0) return text + ", all match\n";
  return text + format(", %llu do%s not match\n", static_cast<ull>(c.mismatched),
                       c.mismatched == 1 ? "es" : "");
}

std::string tag_text(const VbrTag &tag) {
  std::string text = "  vbr tag:   " + tag.type;
  // This tests whether the tag has the field, not its value, so a stored count of 0 is still
  // printed.
  if (tag.frames) text += format(", %llu frames", static_cast<ull>(*tag.frames));
  if (tag.bytes) text += format(", %llu bytes", static_cast<ull>(*tag.bytes));
  if (tag.toc) text += ", table of contents";
  text += "\n";
  if (tag.lame) {
    text += format("  encoder:   %s, delay %u, padding %u samples\n",
                   printable(tag.lame->encoder).c_str(), tag.lame->delay, tag.lame->padding);
  }
  return text;
}

std::string segments_text(const Summary &s) {
  // A lone segment is already described by stream_text.
  if (s.segments.size() < 2) return "";
  std::string text;
  for (size_t i = 0; i < s.segments.size(); ++i) {
    const Segment &g = s.segments[i];
    text += format("  segment %zu: at byte %llu, %s Layer %s, %d Hz, %d channel%s, %llu frames\n",
                   i, static_cast<ull>(g.offset), version_name(g.version), layer_name(g.layer),
                   g.sample_rate, g.channels, g.channels == 1 ? "" : "s",
                   static_cast<ull>(g.audio_frames));
  }
  return text;
}

std::string bytes_text(const Summary &s) {
  std::string text = format("  id3v2:     %llu bytes\n", static_cast<ull>(s.id3v2_bytes));
  text += format("  junk:      %llu bytes in %llu range%s\n", static_cast<ull>(s.junk_bytes),
                 static_cast<ull>(s.junk_ranges), s.junk_ranges == 1 ? "" : "s");
  const Trailing &t = s.trailing;
  text += format("  trailing:  %llu bytes", static_cast<ull>(t.bytes));
  const std::pair<const char *, uint64_t> parts[] = {{"ID3v1", t.id3v1}, {"APEv2", t.apev2},
                                                     {"ID3v2", t.id3v2}, {"Lyrics3", t.lyrics3},
                                                     {"RIFF", t.riff},   {"unknown", t.unknown}};
  // The first non-zero part opens the bracket and later ones follow a comma: 128 bytes of ID3v1
  // and 32 unknown give "160 bytes (ID3v1 128, unknown 32)".
  const char *separator = " (";
  for (const auto &[kind, bytes] : parts) {
    if (bytes == 0) continue;
    text += format("%s%s %llu", separator, kind, static_cast<ull>(bytes));
    separator = ", ";
  }
  // The closing bracket goes by the total, the opening one by the parts. They match as long as the
  // total is non-zero exactly when some part is.
  return text + (t.bytes > 0 ? ")\n" : "\n");
}

}  // namespace

std::string seek_text(const SeekAnswer &seek) {
  // An inexact answer names its method in place of the sample, drop and frame figures.
  if (!seek.exact) {
    return format("  seek:      %s (%.3f s) at byte %llu (%s)\n", clock_time(seek.time).c_str(),
                  seek.time, static_cast<ull>(seek.offset), seek.method.c_str());
  }
  return format(
      "  seek:      %s (%.3f s), sample %llu: read from byte %llu, drop %llu samples "
      "(frame %llu, %u frames before it)\n",
      clock_time(seek.time).c_str(), seek.time, static_cast<ull>(seek.sample),
      static_cast<ull>(seek.offset), static_cast<ull>(seek.discard_samples),
      static_cast<ull>(seek.frame), seek.preroll_frames);
}

namespace {

// The lead and the code go in as they are, so a caller whose lead holds a file name must escape it
// first, as problem_lines does.
std::string problem_text(const std::string &lead, const Problem &p) {
  std::string text = lead + p.code;
  if (p.offset) text += format(" at byte %llu", static_cast<ull>(*p.offset));
  if (p.length) text += format(" (%llu bytes)", static_cast<ull>(*p.length));
  return text + ": " + printable(p.message) + "\n";
}

// A line per problem, each after lead; those of one code past the first
// kTextProblemsPerCode summed up in one line.
std::string problems_text(const std::string &lead, const std::vector<Problem> &problems) {
  std::string text;
  std::map<std::string, size_t> shown;
  for (const Problem &p : problems) {
    // Counting before comparing lets exactly the first kTextProblemsPerCode of a code through, in
    // the order they came; the rest are only counted.
    if (++shown[p.code] <= kTextProblemsPerCode) text += problem_text(lead, p);
  }
  // The map is sorted by code, so these closing lines come in alphabetical order, after all the
  // single problems.
  for (const auto &[code, seen] : shown) {
    if (seen > kTextProblemsPerCode) {
      text += lead +
              format("%s: %zu more, listed by --json\n", code.c_str(), seen - kTextProblemsPerCode);
    }
  }
  return text;
}

Json segment_json(const Segment &g) {
  // A sample rate of 0 gives a duration of 0 instead of a division by zero; 441000 samples at
  // 44100 Hz give 10 seconds.
  const double duration = g.sample_rate > 0 ? static_cast<double>(g.samples) / g.sample_rate : 0.0;
  // A length of 0 means the segment is not free format, the same test stream_text makes.
  const Json free_length = g.free_frame_length != 0 ? Json(g.free_frame_length) : Json(nullptr);
  return Json{{"offset", g.offset},
              {"version", version_name(g.version)},
              {"layer", g.layer},
              {"sample_rate", g.sample_rate},
              {"channels", g.channels},
              {"channel_mode", channel_mode_name(g.channel_mode)},
              {"samples_per_frame", g.samples_per_frame},
              {"free_frame_length", free_length},
              {"audio_frames", g.audio_frames},
              {"samples", g.samples},
              {"duration", rounded_seconds(duration)}};
}

Json tag_json(const Summary &s) {
  if (!s.vbr_tag) return nullptr;
  const VbrTag &tag = *s.vbr_tag;
  // Safe only because summary_json calls this when has_frames() holds.
  const Segment &first = s.segments.front();
  Json duration = nullptr;
  if (tag.frames && first.sample_rate > 0) {
    // The duration the tag itself claims, whatever was counted in the stream: 1000 frames of 1152
    // samples at 44100 Hz are 26.122449 seconds. The cast comes first, so the product is worked
    // out in floating point.
    duration = rounded_seconds(static_cast<double>(*tag.frames) * first.samples_per_frame /
                               first.sample_rate);
  }
  Json lame = nullptr;
  if (tag.lame) {
    lame = Json{{"encoder", tag.lame->encoder},
                {"delay", tag.lame->delay},
                {"padding", tag.lame->padding},
                {"crc_ok", tag.lame->crc_ok},
                {"music_length", tag.lame->music_length}};
  }
  return Json{{"type", tag.type},
              {"frames", optional_json(tag.frames)},
              {"bytes", optional_json(tag.bytes)},
              {"toc", tag.toc},
              {"duration", duration},
              {"lame", lame}};
}

Json seek_json(const SeekAnswer &seek) {
  // Each inner pair begins with a string, which makes the library build an object here and not an
  // array.
  Json out{{"time", rounded_seconds(seek.time)}, {"sample", seek.sample}, {"offset", seek.offset}};
  // These three keys are left out of an inexact answer, not set to null, so a reader of the JSON
  // has to test for them.
  if (seek.exact) {
    out["discard_samples"] = seek.discard_samples;
    out["frame"] = seek.frame;
    out["preroll_frames"] = seek.preroll_frames;
  }
  // Added after the optional keys because ordered_json keeps insertion order: method is last in
  // both forms.
  out["method"] = seek.method;
  return out;
}

Json problem_json(const Problem &p) {
  // The message is not passed through printable, as the JSON dump does its own escaping and doing
  // both would double the backslashes.
  return Json{{"code", p.code},
              {"offset", optional_json(p.offset)},
              {"length", optional_json(p.length)},
              {"message", p.message}};
}

void add_stream_json(const Summary &s, Json *out) {
  // One pointer decides all the keys below: without frames it is null and each of them is written
  // as null.
  const Segment *first = s.has_frames() ? &s.segments.front() : nullptr;
  Json &o = *out;
  // Both branches are wrapped in Json because the conditional operator needs one common type.
  o["version"] = first ? Json(version_name(first->version)) : Json(nullptr);
  o["layer"] = first ? Json(first->layer) : Json(nullptr);
  o["sample_rate"] = first ? Json(first->sample_rate) : Json(nullptr);
  o["channels"] = first ? Json(first->channels) : Json(nullptr);
  o["channel_mode"] = first ? Json(channel_mode_name(first->channel_mode)) : Json(nullptr);
  o["samples_per_frame"] = first ? Json(first->samples_per_frame) : Json(nullptr);
  o["first_frame_offset"] = first ? Json(s.first_frame_offset) : Json(nullptr);
}

void add_totals_json(const Summary &s, Json *out) {
  Json &o = *out;
  // Only the four bit-rate keys depend on this. Counts and durations are written as numbers even
  // when they are 0.
  const bool audio = s.has_audio();
  o["frame_count"] = s.frame_count;
  o["audio_frames"] = s.audio_frames;
  o["audio_bytes"] = s.audio_bytes;
  o["samples"] = s.samples;
  o["raw_samples"] = s.raw_samples;
  o["encoder_delay"] = optional_json(s.encoder_delay);
  o["encoder_padding"] = optional_json(s.encoder_padding);
  o["duration"] = rounded_seconds(s.duration);
  o["frame_duration"] = rounded_seconds(s.frame_duration);
  // Rounded to a whole bit/s: 127999.6 is written as 128000.
  o["bit_rate"] = audio ? Json(llround(s.average_bit_rate())) : Json(nullptr);
  o["bit_rate_min"] = audio ? Json(s.bit_rate_min) : Json(nullptr);
  o["bit_rate_max"] = audio ? Json(s.bit_rate_max) : Json(nullptr);
  o["constant_bit_rate"] = audio ? Json(s.constant_bit_rate) : Json(nullptr);
}

}  // namespace

const char *version_name(int32_t version) {
  static const char *const kNames[] = {"MPEG-1", "MPEG-2", "MPEG-2.5"};
  // The range check keeps an unexpected code from reading outside the table.
  return version >= 0 && version <= 2 ? kNames[version] : "unknown";
}

const char *layer_name(int32_t layer) {
  static const char *const kNames[] = {"I", "II", "III"};
  // Layers count from 1 and the table from 0.
  return layer >= 1 && layer <= 3 ? kNames[layer - 1] : "?";
}

const char *channel_mode_name(int32_t mode) {
  static const char *const kNames[] = {"stereo", "joint stereo", "dual channel", "single channel"};
  return mode >= 0 && mode <= 3 ? kNames[mode] : "unknown";
}

std::string clock_time(double seconds) {
  // Rounding to whole milliseconds before splitting lets the carry reach the minutes: 59.9996
  // seconds become 60000 ms and print as 0:01:00.000.
  const long long millis = llround(seconds * 1000.0);
  // Hours have no modulus, so 90000 seconds show as 25:00:00.000.
  return format("%lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
                millis / 1000 % 60, millis % 1000);
}

std::string frame_list_heading() {
  // The widths must stay equal to those in frame_text, or the headings no longer stand over their
  // columns.
  return format("%8s %12s %6s %4s %6s\n", "index", "offset", "length", "kbps", "Hz");
}

std::string frame_text(const FrameLine &f) {
  // A tag frame has no number of its own to show; frame_json writes null for it.
  const std::string index = f.vbr_tag ? "tag" : std::to_string(f.index);
  const std::string kbps = f.bit_rate > 0 ? std::to_string(f.bit_rate / 1000) : "-";
  // The length column holds header_length. The bytes really present, f.length, are added only for
  // a truncated frame.
  std::string text = format("%8s %12llu %6llu %4s %6d", index.c_str(), static_cast<ull>(f.offset),
                            static_cast<ull>(f.header_length), kbps.c_str(), f.sample_rate);
  if (f.truncated) text += format("  truncated: %llu bytes present", static_cast<ull>(f.length));
  return text + "\n";
}

// The names cross over here: the key "length" takes header_length, and "present" takes length.
Json frame_json(const FrameLine &f) {
  return Json{{"index", f.vbr_tag ? Json(nullptr) : Json(f.index)},
              {"offset", f.offset},
              {"length", f.header_length},
              {"present", f.length},
              {"bit_rate", f.bit_rate > 0 ? Json(f.bit_rate) : Json(nullptr)},
              {"sample_rate", f.sample_rate},
              {"segment", f.segment},
              {"vbr_tag", f.vbr_tag},
              {"truncated", f.truncated}};
}

std::string summary_text(const Summary &s) {
  std::string text;
  // This check is what allows stream_text to read the first segment.
  if (s.has_frames()) {
    text += stream_text(s);
    text += crc_text(s.crc);
    if (s.vbr_tag) text += tag_text(*s.vbr_tag);
    text += segments_text(s);
  } else {
    text += format("  no MPEG audio (%llu bytes read)\n", static_cast<ull>(s.input_bytes));
  }
  // Outside the branch, so tags, junk and trailing bytes are reported even for an input without a
  // frame.
  text += bytes_text(s);
  if (s.seek) text += seek_text(*s.seek);
  return text + problems_text("  problem:   ", s.problems);
}

std::string problem_lines(const std::string &name, const std::vector<Problem> &problems) {
  // The name is escaped because a newline in it would split the line it leads.
  return problems_text(printable(name) + ": ", problems);
}

Json summary_json(const Summary &s) {
  Json out{{"input_bytes", s.input_bytes}, {"has_audio", s.has_audio()}};
  add_stream_json(s, &out);
  add_totals_json(s, &out);
  // tag_json reads the first segment, so it must not run without frames.
  out["vbr_tag"] = s.has_frames() ? tag_json(s) : Json(nullptr);
  // Json::array() makes an empty list come out as []; a default Json would stay null if nothing
  // were pushed.
  Json segments = Json::array();
  for (const Segment &g : s.segments) segments.push_back(segment_json(g));
  out["segments"] = segments;
  out["truncated_frame"] = s.truncated ? Json{{"offset", s.truncated->offset},
                                              {"length", s.truncated->length},
                                              {"present", s.truncated->present}}
                                       : Json(nullptr);
  // Null says there were no frames to look at, while a protected count of 0 says the frames carry
  // no CRC.
  out["crc"] = s.has_frames() ? Json{{"protected", s.crc.protected_frames},
                                     {"checked", s.crc.checked},
                                     {"mismatched", s.crc.mismatched}}
                              : Json(nullptr);
  out["id3v2_bytes"] = s.id3v2_bytes;
  out["junk"] = Json{{"bytes", s.junk_bytes}, {"ranges", s.junk_ranges}};
  const Trailing &t = s.trailing;
  out["trailing"] =
      Json{{"bytes", t.bytes},     {"id3v1", t.id3v1}, {"apev2", t.apev2},    {"id3v2", t.id3v2},
           {"lyrics3", t.lyrics3}, {"riff", t.riff},   {"unknown", t.unknown}};
  Json problems = Json::array();
  for (const Problem &p : s.problems) problems.push_back(problem_json(p));
  out["problems"] = problems;
  return out;
}

std::string fix_text(const FixReport &fix, const std::string &error) {
  std::string text;
  for (const FixAction &a : fix.actions) {
    text += "  fix:       " + a.code;
    if (a.offset) text += format(" at byte %llu", static_cast<ull>(*a.offset));
    if (a.length) text += format(" (%llu bytes)", static_cast<ull>(*a.length));
    text += ": " + printable(a.message) + "\n";
  }
  // An error outranks the rest of the report: the actions stay listed, but no size or output file
  // is mentioned.
  if (!error.empty()) return text + "  fixed:     not repaired: " + printable(error) + "\n";
  const std::string size = format("%llu bytes, %llu samples", static_cast<ull>(fix.bytes),
                                  static_cast<ull>(fix.samples));
  // Tested before fix.output, so that a dry run without an output file still says what it would
  // write.
  if (fix.dry_run) {
    return text + "  fixed:     " +
           (fix.changed ? "would write " + size : std::string("nothing to repair")) + "\n";
  }
  if (!fix.output) return text + "  fixed:     nothing to repair\n";
  // An output without a change is reported as a copy, with its size all the same.
  return text + "  fixed:     " +
         (fix.changed ? std::string("written to ") : std::string("nothing to repair; a copy in ")) +
         printable(*fix.output) + " (" + size + ")\n";
}

Json fix_json(const FixReport &fix) {
  Json actions = Json::array();
  for (const FixAction &a : fix.actions) {
    actions.push_back(Json{{"code", a.code},
                           {"offset", optional_json(a.offset)},
                           {"length", optional_json(a.length)},
                           {"message", a.message}});
  }
  // The byte count alone decides: when it is 0, samples is written as null too, whatever it holds.
  const bool known = fix.bytes > 0;
  return Json{{"changed", fix.changed},
              {"output", optional_json(fix.output)},
              {"dry_run", fix.dry_run},
              {"bytes", known ? Json(fix.bytes) : Json(nullptr)},
              {"samples", known ? Json(fix.samples) : Json(nullptr)},
              {"actions", actions}};
}

Json seek_answer_json(const std::optional<SeekAnswer> &seek) {
  // seek_json is local to this file, so other code gets the same object through here, or null when
  // there is no answer.
  return seek ? seek_json(*seek) : Json(nullptr);
}

}  // namespace mpaframe::tool
