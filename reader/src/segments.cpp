// Segments and totals: a segment begun with everything its frames share
// worked out once (lengths, bit rates, the runs of event fields), ended with
// its totals trimmed as decoders trim them, and the totals of the input.
#include <string.h>

#include "free_format.h"
#include "mpaframe.h"
#include "plain_frame.h"
#include "reader.h"
#include "seek_index.h"

namespace mpaframe {
namespace stream {
namespace {

void add_bit_rates(mpafs_totals *into, const mpafs_totals &from) {
  if (from.audio_frames == 0) return;
  if (into->audio_frames == 0 || from.min_bit_rate < into->min_bit_rate) {
    into->min_bit_rate = from.min_bit_rate;
  }
  if (from.max_bit_rate > into->max_bit_rate) into->max_bit_rate = from.max_bit_rate;
}

void add_totals(mpafs_totals *into, const mpafs_totals &from) {
  add_bit_rates(into, from);
  into->audio_frames += from.audio_frames;
  into->raw_samples += from.raw_samples;
  into->samples += from.samples;
  into->audio_bytes += from.audio_bytes;
  into->junk_bytes += from.junk_bytes;
  into->junk_ranges += from.junk_ranges;
  into->resyncs += from.resyncs;
  into->crc_mismatches += from.crc_mismatches;
  into->duration += from.duration;
  into->constant_bit_rate = into->audio_frames > 0 && into->min_bit_rate == into->max_bit_rate;
}

}  // namespace

void Reader::learn_lengths(uint32_t key) {
  FollowedSegment &s = segment_;
  s.known_b2[key >> 5] |= 1u << (key & 31u);
  const uint32_t rate_bits = (s.first_bytes[2] & kRateBits) >> 2;
  if (((key >> 1) & 3u) != rate_bits) return;
  const uint32_t index = key >> 3;
  FrameHeader other;
  const bool usable = read_header_as(s.first_bytes, index, key & 1u, &other);
  s.lengths_by_b2[key] = usable ? other.length : 0;
  s.bit_rates[index] = usable ? other.bit_rate : 0;
  memcpy(&s.by_rate[index].run, &s.bit_rates[index], sizeof s.bit_rates[index]);
}

void Reader::start_segment(const FrameHeader &h, const uint8_t *b, uint64_t at) {
  FollowedSegment &s = segment_;
  const uint64_t frames_before = audio_index();
  const uint64_t samples_before = sample_position();
  if (!has_segment_) first_stream_ = h;
  s.first = h;
  s.index = has_segment_ ? s.index + 1 : 0;
  s.first_sample = samples_before;
  s.next_place[0] = frames_before;
  s.next_place[1] = samples_before;
  s.place_step[0] = 1;
  s.place_step[1] = static_cast<uint64_t>(h.samples_per_frame);
  memset(&s.totals, 0, sizeof s.totals);
  // The lengths and bit rates are asked of the core as frames come with
  // them (know_lengths); a free-format segment's few are all known at once.
  memcpy(s.first_bytes, b, sizeof s.first_bytes);
  if (h.free_length != 0) {
    free_format_tables(h, (b[2] & kRateBits) >> 2, s.lengths_by_b2, s.bit_rates);
    memset(s.known_b2, 0xFF, sizeof s.known_b2);
  } else {
    memset(s.lengths_by_b2, 0, sizeof s.lengths_by_b2);
    memset(s.known_b2, 0, sizeof s.known_b2);
    memset(s.bit_rates, 0, sizeof s.bit_rates);
  }
  // What every frame of the segment shares, for its events.
  // Layer III: the header, the CRC word and the side information, by the
  // frame's CRC and channels. Layers I and II have no main data: no frame is
  // longer than ~0u.
  for (uint32_t crc = 0; crc <= 1; ++crc) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      const uint32_t side_info = static_cast<uint32_t>(
          lay3_side_info_size[(2 - channels) * 3 + static_cast<uint32_t>(h.version)]);
      s.main_data_overhead[crc * 2 + channels - 1] =
          h.layer != 3 ? ~0u : kHeaderBytes + crc * kCrcWordBytes + side_info;
    }
  }
  s.main_data_shift = h.version == 0 ? 7 : 8;
  s.main_data_mask = h.layer != 3 ? 0 : h.version == 0 ? 0x1FF : 0xFF;
  s.plain_size_mask = h.layer != 3 ? 0 : ~0u;
  s.event_head.type = MPAFS_EVENT_FRAME;
  s.event_head.segment = s.index;
  mpafs_frame shared;
  memset(&shared, 0, sizeof shared);
  shared.sample_rate = h.sample_rate;
  shared.samples_per_frame = h.samples_per_frame;
  shared.version = h.version;
  shared.layer = h.layer;
  shared.protected_crc = 0;
  shared.crc = MPAFS_CRC_NONE;
  shared.reserved_version = h.reserved_version;
  shared.resync = 0;
  const char *const fields = reinterpret_cast<const char *>(&shared);
  for (uint32_t index = 0; index < 16; ++index) {
    shared.bit_rate = s.bit_rates[index];
    memcpy(&s.by_rate[index].run, fields + kRateRunAt, sizeof(FrameRun));
    s.by_rate[index].seen = 0;
  }
  // By b2 bits 1-0 and b3 bits 7-6: the padding bit, the private bit (which
  // no field shows) and the channel mode.
  for (uint32_t bits = 0; bits < 16; ++bits) {
    shared.channel_mode = static_cast<int32_t>(bits & 3u);
    shared.channels = shared.channel_mode == MPAFS_SINGLE_CHANNEL ? 1 : 2;
    shared.padding = bits >> 3;
    memcpy(&s.by_mode_padding[bits], fields + kModeRunAt, sizeof(FrameRuns));
  }
  s.fast_key = 0xFF000000u | static_cast<uint32_t>(b[1] | kNoCrcBit) << 16 |
               static_cast<uint32_t>(b[2] & kRateBits) << 8;
  has_segment_ = true;
  s.tracked = tracks_seek();
  segments_ += 1;
  mpafs_event *e = push(MPAFS_EVENT_SEGMENT, at, 0);
  e->u.segment.version = h.version;
  e->u.segment.layer = h.layer;
  e->u.segment.sample_rate = h.sample_rate;
  e->u.segment.channels = h.channels;
  e->u.segment.channel_mode = h.channel_mode;
  e->u.segment.samples_per_frame = h.samples_per_frame;
  e->u.segment.first_sample = s.first_sample;
  e->u.segment.free_bit_rate = s.bit_rates[0];
  e->u.segment.free_frame_length = static_cast<int32_t>(h.free_length);
  track_segment(h, at);
}

// The encoder delay and padding of a LAME/Info tag trim the first segment,
// the stream the tag describes, where decoders trim it (gapless_samples).
void Reader::end_segment() {
  mpafs_totals &t = segment_.totals;
  settle_bit_rates(segment_, &t);
  const uint64_t spf = static_cast<uint64_t>(segment_.first.samples_per_frame);
  t.raw_samples = t.audio_frames * spf;
  t.samples = t.raw_samples;
  if (segment_.index == 0 && vbr_tag_.has_lame) {
    t.samples =
        gapless_samples(t.raw_samples, spf, vbr_tag_.encoder_delay, vbr_tag_.encoder_padding,
                        vbr_tag_.has_frames != 0, vbr_tag_.frames);
  }
  t.constant_bit_rate = t.audio_frames > 0 && t.min_bit_rate == t.max_bit_rate;
  t.duration = static_cast<double>(t.samples) / segment_.first.sample_rate;
  if (segment_.index == 0) first_totals_ = t;
  if (segment_.tracked) {
    start_tracker();
    take_seek_events(tracker_.on_segment_end(t.samples));
  }
  mpafs_event *e = push(MPAFS_EVENT_SEGMENT_END, last_end_, 0);
  e->u.segment_end = t;
  add_totals(&all_, t);
}

void Reader::count_junk(uint64_t length) {
  mpafs_totals &t = has_segment_ ? segment_.totals : unsegmented_;
  t.junk_bytes += length;
  t.junk_ranges += 1;
}

void Reader::emit_end() {
  mpafs_event *e = push(MPAFS_EVENT_END, input_end_, 0);
  mpafs_end &end = e->u.end;
  end.totals = all_;
  add_totals(&end.totals, unsegmented_);
  end.input_bytes = input_end_;
  end.frames = tag_frames_ + end.totals.audio_frames;
  end.stream_bytes = had_frame_ ? last_end_ - first_frame_offset_ : 0;
  end.id3v2_bytes = id3v2_bytes_;
  end.trailing_bytes = trailing_bytes_;
  end.segments = segments_;
  if (vbr_tag_.has_lame) {
    end.encoder_delay = vbr_tag_.encoder_delay;
    end.encoder_padding = vbr_tag_.encoder_padding;
    end.gapless = 1;
  }
}

}  // namespace stream
}  // namespace mpaframe
