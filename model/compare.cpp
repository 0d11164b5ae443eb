/*
 * Checks two results for the same buffer against each other and ends the process at the first
 * disagreement, so a normal return means they agree. A record is first sorted into its state by
 * outcome_of, and that state decides which fields are compared. Stream parser state is compared
 * through its own counters first and then through the embedded first_frame. What differs is
 * printed to stderr before fail aborts, and nothing is kept between calls.
 */
#include "compare.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace mpaframe {
namespace model {

void fail(const char *what, const char *detail) {
  fprintf(stderr, "DISAGREEMENT in %s: %s\n", what, detail);
  // abort() need not flush stdio streams, so the message is pushed out first.
  fflush(stderr);
  abort();
}

Outcome outcome_of(const Mp3FrameInfo &r, int32_t size) {
  // This test must come first: a more-data record carries its candidate's offset, which lies
  // inside the buffer and would otherwise pass for an accepted frame.
  if (r.need_more_data == 1) return Outcome::kMoreData;
  if (r.need_more_data != 0) return Outcome::kInvalid;
  // Equality is tested before the range, so sizes of 0 or less still classify: size -5 with
  // frame_offset -5 is nothing found.
  if (r.frame_offset == size) return Outcome::kNothing;
  if (r.frame_offset >= 0 && r.frame_offset < size) return Outcome::kAccepted;
  return Outcome::kInvalid;
}

// The name is padded to seven characters, the length of "library", so that the two records of a
// pair line up column by column.
void print_record(const char *name, const Mp3FrameInfo &r) {
  fprintf(stderr,
          "  %-7s frame_length %d frame_offset %d bit_rate %d need_more_data %d total_frames %d "
          "total_bytes %d sample_rate %d samples_per_frame %d reserved_a %d layer %d version %d "
          "has_xing %d has_vbri %d reserved_b %d toc[0..3] %02x %02x %02x %02x\n",
          name, r.frame_length, r.frame_offset, r.bit_rate, r.need_more_data, r.total_frames,
          r.total_bytes, r.sample_rate, r.samples_per_frame, r.reserved_a, r.layer, r.version,
          r.has_xing, r.has_vbri, r.reserved_b, r.toc[0], r.toc[1], r.toc[2], r.toc[3]);
}

namespace {

// Returns the name of the first field that differs, or null.
const char *first_difference(const Mp3FrameInfo &a, const Mp3FrameInfo &b, bool header_fields) {
  if (a.frame_length != b.frame_length) return "frame_length";
  if (a.frame_offset != b.frame_offset) return "frame_offset";
  if (a.need_more_data != b.need_more_data) return "need_more_data";
  if (a.total_frames != b.total_frames) return "total_frames";
  if (a.total_bytes != b.total_bytes) return "total_bytes";
  if (a.has_xing != b.has_xing) return "has_xing";
  if (a.has_vbri != b.has_vbri) return "has_vbri";
  if (memcmp(a.toc, b.toc, sizeof a.toc) != 0) return "toc";
  // The reserved fields are held against 0 and not against each other, so two records with the
  // same nonzero value still count as different.
  if (a.reserved_a != 0 || b.reserved_a != 0) return "reserved_a";
  if (a.reserved_b != 0 || b.reserved_b != 0) return "reserved_b";
  // The model does not clear the five fields below when it rejects a candidate, so its
  // nothing-found record may hold leftovers. Callers pass false to leave them out.
  if (!header_fields) return nullptr;
  if (a.bit_rate != b.bit_rate) return "bit_rate";
  if (a.sample_rate != b.sample_rate) return "sample_rate";
  if (a.samples_per_frame != b.samples_per_frame) return "samples_per_frame";
  if (a.layer != b.layer) return "layer";
  if (a.version != b.version) return "version";
  return nullptr;
}

// Checks one record; on a difference prints both and aborts.
void check_record(const Mp3FrameInfo &library, const Mp3FrameInfo &model, int32_t size,
                  const char *what) {
  const Outcome expected = outcome_of(model, size);
  const Outcome got = outcome_of(library, size);
  const char *problem = nullptr;
  if (got == Outcome::kInvalid) {
    problem = "the library's record is in none of the three states";
  } else if (got != expected) {
    problem = "outcome";
  } else if (expected == Outcome::kNothing) {
    // bit_rate, sample_rate, samples_per_frame, layer and version carry no
    // meaning in this state; the library promises zero for them.
    problem = first_difference(library, model, false);
    if (problem == nullptr) {
      // The model's leftovers cannot serve as the expected values here, so the library's record is
      // compared with a blank one that has only frame_offset set.
      Mp3FrameInfo zero = {};
      zero.frame_offset = size;
      problem = first_difference(library, zero, true);
      if (problem != nullptr) problem = "a header field of a nothing-found record is not 0";
    }
  } else {
    problem = first_difference(library, model, true);
  }
  if (problem == nullptr) return;
  fprintf(stderr, "%s: buffer size %d, field %s\n", what, size, problem);
  print_record("library", library);
  print_record("model", model);
  fail(what, problem);
}

}  // namespace

void expect_same_record(const Mp3FrameInfo &library, const Mp3FrameInfo &model, int32_t size,
                        const char *what) {
  check_record(library, model, size, what);
}

void expect_same_state(const Mp3ParserState &library, const Mp3ParserState &model, int32_t size,
                       const char *what) {
  // Pointers to members let the comparing loop and the printing loop share one list. The order
  // decides which field is named when several differ; first_frame is left out because it needs the
  // state-dependent check below.
  static const struct {
    const char *name;
    int32_t Mp3ParserState::*field;
  } kFields[] = {
      {"frame_found", &Mp3ParserState::frame_found},
      {"constant_bit_rate", &Mp3ParserState::constant_bit_rate},
      {"frame_count", &Mp3ParserState::frame_count},
      {"payload_offset", &Mp3ParserState::payload_offset},
      {"payload_length", &Mp3ParserState::payload_length},
      {"bit_rate", &Mp3ParserState::bit_rate},
      {"samples_per_frame", &Mp3ParserState::samples_per_frame},
      {"sample_rate", &Mp3ParserState::sample_rate},
  };
  for (const auto &f : kFields) {
    if (library.*f.field == model.*f.field) continue;
    fprintf(stderr, "%s: buffer size %d, state field %s\n", what, size, f.name);
    // All eight fields are printed, not just the one that differs, to show the whole outcome of
    // the call.
    for (const auto &g : kFields) {
      fprintf(stderr, "  %-17s library %d model %d\n", g.name, library.*g.field, model.*g.field);
    }
    fail(what, f.name);
  }
  // While no frame has been reported, first_frame holds this call's record in
  // whatever state; afterwards it is the first frame, found by an earlier call
  // whose buffer size is not known here, so it is compared as accepted.
  if (library.frame_count == 0) {
    check_record(library.first_frame, model.first_frame, size, what);
  } else if (first_difference(library.first_frame, model.first_frame, true) != nullptr) {
    print_record("library", library.first_frame);
    print_record("model", model.first_frame);
    fail(what, "first_frame");
  }
}

}  // namespace model
}  // namespace mpaframe
