/*
 * mpaframe: find and describe MPEG audio frames (MPEG-1, MPEG-2, MPEG-2.5;
 * Layers I, II, III) in caller-owned buffers.
 *
 * The library does no I/O, allocates nothing, keeps no mutable global state
 * and never reads outside the bytes it is given. Every function is reentrant;
 * one Mp3ParserState serves one stream and one caller at a time.
 *
 * Units: bit rates in kbit/s, sampling rates in Hz, lengths and offsets in
 * bytes, offsets counted from the first byte of the buffer passed to the call.
 * Version index: 0 MPEG-1, 1 MPEG-2 (also the reserved version code), 2
 * MPEG-2.5. Layer: 1, 2 or 3.
 */
#ifndef MPAFRAME_H
#define MPAFRAME_H

#include <stdint.h>

/* API version: source compatibility. Bumped on any change to this header. */
#define MPAFRAME_VERSION_MAJOR 1
#define MPAFRAME_VERSION_MINOR 0
#define MPAFRAME_VERSION_PATCH 0
/* The same as one number, MAJOR * 10000 + MINOR * 100 + PATCH, for tests in
 * the preprocessor: #if MPAFRAME_VERSION_NUMBER >= 10100 for 1.1 or later. */
#define MPAFRAME_VERSION_NUMBER 10000
/* ABI version: the soname number, libmpaframe.so.MPAFRAME_ABI_VERSION. Bumped
 * only when a record layout, a table, a symbol or a signature changes. */
#define MPAFRAME_ABI_VERSION 1

#if defined(_WIN32)
#define MPAFRAME_API
#elif defined(__GNUC__)
#define MPAFRAME_API __attribute__((visibility("default")))
#else
#define MPAFRAME_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

/*
 * Outcome of one search by mp3_parser_parse_frame_header(), 156 bytes.
 *
 * Every record returned is in exactly one of three states; tell them apart by
 * need_more_data first, then by frame_offset against the size you passed:
 *   frame accepted:    need_more_data == 0 and frame_offset < size. All header
 *                      fields describe the frame; tag fields as read.
 *   more data needed:  need_more_data == 1. frame_offset is the candidate's
 *                      header position; its header fields are filled in, tag
 *                      fields are 0. Call again with more bytes from there.
 *   nothing found:     need_more_data == 0 and frame_offset == size. Every
 *                      other field is 0.
 * As a reference record only version, layer and sample_rate are read.
 */
typedef struct Mp3FrameInfo {
  int32_t frame_length;      /*   0: bytes, header included */
  int32_t frame_offset;      /*   4: first header byte; size if none found */
  int32_t bit_rate;          /*   8: kbit/s */
  int32_t need_more_data;    /*  12: 1 if the buffer ended undecided */
  int32_t total_frames;      /*  16: from a Xing/Info/VBRI tag, else 0 */
  int32_t total_bytes;       /*  20: from a Xing/Info/VBRI tag, else 0 */
  int32_t sample_rate;       /*  24: Hz */
  int32_t samples_per_frame; /*  28 */
  int32_t reserved_a;        /*  32: always 0 */
  int32_t layer;             /*  36: 1, 2 or 3 */
  int32_t version;           /*  40: version index */
  int32_t has_xing;          /*  44: 1 if a Xing or Info tag was read */
  int32_t has_vbri;          /*  48: 1 if a VBRI tag was read */
  int32_t reserved_b;        /*  52: always 0 */
  uint8_t toc[100];          /*  56: Xing table of contents, else zero */
} Mp3FrameInfo;

/*
 * State of the stream parser, 188 bytes, owned by the caller. Set up with
 * Mp3ParserFileHeader(), then updated by every Mp3ParserFrame() call:
 *   frame reported:    frame_found == 1. The frame is bytes
 *                      [payload_offset - 4, payload_offset + payload_length)
 *                      of the buffer; the next one begins at
 *                      payload_offset + payload_length.
 *   nothing found:     frame_found == 0 and payload_offset == size.
 *   more data needed:  frame_found == 0 and payload_offset == 0; call again
 *                      with more bytes from the same position.
 * Note the order: samples_per_frame comes before sample_rate here, the reverse
 * of Mp3FrameInfo.
 */
typedef struct Mp3ParserState {
  int32_t frame_found;       /*   0: 1 if the last call reported a frame */
  int32_t constant_bit_rate; /*   4: 0 once any frame's bit rate differed */
  int32_t frame_count;       /*   8: frames reported since set-up (wraps) */
  int32_t payload_offset;    /*  12: first byte after the 4-byte header */
  int32_t payload_length;    /*  16: frame length less the header */
  int32_t bit_rate;          /*  20: kbit/s of the reported frame, else 0 */
  int32_t samples_per_frame; /*  24: of the reported frame, else 0 */
  int32_t sample_rate;       /*  28: Hz of the last reported frame, kept */
  Mp3FrameInfo first_frame;  /*  32: first frame, with its VBR tag totals */
} Mp3ParserState;

/* ---------------------------------------------------------------------------
 * Stream parser: walk a stream frame by frame
 *
 * A host that walks a stream with these calls (rather than with the stream
 * reader, libmpaframe-stream, which keeps every rule below for it) owes:
 *   - Pass the bytes from the read position on, and after a reported frame
 *     move the position to payload_offset + payload_length. A frame may be
 *     reported on its header alone, so it can reach past the bytes passed.
 *   - Nothing found: a sync pattern in the last three bytes is never looked
 *     at (a header needs four), so keep those three as the start of the next
 *     buffer and drop the rest.
 *   - More data needed: call again from the same position with more bytes.
 *   - At the end of the input the library would still answer "more data
 *     needed" for a Layer III candidate with fewer than 4 + side information
 *     + 116 bytes behind its first byte, and for a first frame whose
 *     confirming header lies beyond the bytes. So once the input has ended,
 *     pass the final bytes followed by 4096 zero bytes, which decide every
 *     candidate, and count the zeros out of every offset: a frame that reaches
 *     into them is the truncated last frame; a header that begins within
 *     the last three input bytes is no frame; and a first frame whose
 *     confirming header lies partly in the zeros is not confirmed (the zeros
 *     read as sampling-rate index 0): start over from the byte after it.
 * ------------------------------------------------------------------------ */

/* Starts (or restarts) a stream: frame_found 0, constant_bit_rate 1,
 * frame_count 0, payload_offset 4; nothing else is written. buffer and size
 * are not read. Returns 0. */
MPAFRAME_API int32_t Mp3ParserFileHeader(Mp3ParserState *state, const uint8_t *buffer,
                                         int32_t size);

/* Looks for the next frame in buffer[0, size), which should begin at the
 * caller's read position. Until a frame is reported the first one must be
 * confirmed by the header that follows it (or carry a VBR tag) and is kept
 * in first_frame; later frames are accepted on their own header once they
 * agree with it in version, layer and sampling rate. Returns 0; the outcome
 * is in *state. */
MPAFRAME_API int32_t Mp3ParserFrame(Mp3ParserState *state, const uint8_t *buffer, int32_t size);

/* ---------------------------------------------------------------------------
 * Stateless functions
 * ------------------------------------------------------------------------ */

/* Scans buffer[0, size) for the first acceptable frame. Without a reference
 * (NULL) a candidate must be confirmed by a header one frame further on unless
 * it carries a Xing, Info or VBRI tag; with one it must agree with the
 * reference's version, layer and sample_rate and needs no confirmation. Any
 * size is accepted, negative ones included. Nothing passed in is written. */
MPAFRAME_API Mp3FrameInfo mp3_parser_parse_frame_header(const uint8_t *buffer, int32_t size,
                                                        const Mp3FrameInfo *reference);

/* Returns 0 when header[0..2] carry a sync word and the given version index,
 * layer and sampling rate, else 1 (note the inverted sense). Reads exactly
 * three bytes; bit rate, padding and channel mode are not looked at. */
MPAFRAME_API int32_t mp3_check_next_frame_header(const uint8_t *header, int32_t version,
                                                 int32_t layer, int32_t sample_rate);

/* Returns the total length of an ID3v2 tag (header and footer included) that
 * begins buffer, or 0 when buffer does not begin with "ID3". Reads at most ten
 * bytes. */
MPAFRAME_API int32_t mp3_parser_get_id3_v2_size(const uint8_t *buffer);

/* ---------------------------------------------------------------------------
 * Tables, read-only, flat, row after row
 * ------------------------------------------------------------------------ */

/* Bit rates in kbit/s: 16 rows by bit-rate index, 6 columns: MPEG-1 Layers
 * I, II, III, then MPEG-2/2.5 Layers I, II, III. Row 0 (free format) is 0,
 * row 15 is 999. Index: bit_rate_index * 6 + (version ? layer + 2 : layer - 1). */
MPAFRAME_API extern const int16_t mp3_bit_rate[96];

/* Sampling rates in Hz: 4 rows by sampling-rate index, 3 columns by version
 * index; row 3 is 99999. Index: sampling_rate_index * 3 + version. */
MPAFRAME_API extern const int32_t sampling_rate[12];

/* Samples per frame: 3 rows by layer (I, II, III), 3 columns by version index.
 * Index: (layer - 1) * 3 + version. */
MPAFRAME_API extern const int32_t sample_per_frame[9];

/* Layer III side information bytes: row 0 two channels, row 1 one channel,
 * 3 columns by version index. Index: (2 - channels) * 3 + version. */
MPAFRAME_API extern const int32_t lay3_side_info_size[6];

#ifdef __cplusplus
}
#endif

/* ---------------------------------------------------------------------------
 * Layout, fixed byte for byte: callers read these records in their memory.
 * ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define MPAFRAME_ASSERT(cond, msg) static_assert(cond, msg)
#include <cstddef>
#else
#include <stddef.h>
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MPAFRAME_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C99: a negative array size fails the build. */
#define MPAFRAME_ASSERT_CAT2(a, b) a##b
#define MPAFRAME_ASSERT_CAT(a, b) MPAFRAME_ASSERT_CAT2(a, b)
#define MPAFRAME_ASSERT(cond, msg) \
  typedef char MPAFRAME_ASSERT_CAT(mpaframe_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif
#endif

MPAFRAME_ASSERT(sizeof(Mp3FrameInfo) == 156, "Mp3FrameInfo is 156 bytes");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, frame_length) == 0, "frame_length at 0");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, frame_offset) == 4, "frame_offset at 4");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, bit_rate) == 8, "bit_rate at 8");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, need_more_data) == 12, "need_more_data at 12");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, total_frames) == 16, "total_frames at 16");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, total_bytes) == 20, "total_bytes at 20");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, sample_rate) == 24, "sample_rate at 24");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, samples_per_frame) == 28, "samples_per_frame at 28");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, reserved_a) == 32, "reserved_a at 32");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, layer) == 36, "layer at 36");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, version) == 40, "version at 40");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, has_xing) == 44, "has_xing at 44");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, has_vbri) == 48, "has_vbri at 48");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, reserved_b) == 52, "reserved_b at 52");
MPAFRAME_ASSERT(offsetof(Mp3FrameInfo, toc) == 56, "toc at 56");

MPAFRAME_ASSERT(sizeof(Mp3ParserState) == 188, "Mp3ParserState is 188 bytes");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, frame_found) == 0, "frame_found at 0");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, constant_bit_rate) == 4, "constant_bit_rate at 4");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, frame_count) == 8, "frame_count at 8");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, payload_offset) == 12, "payload_offset at 12");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, payload_length) == 16, "payload_length at 16");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, bit_rate) == 20, "bit_rate at 20");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, samples_per_frame) == 24, "samples_per_frame at 24");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, sample_rate) == 28, "sample_rate at 28");
MPAFRAME_ASSERT(offsetof(Mp3ParserState, first_frame) == 32, "first_frame at 32");

/* The helpers served the checks above only; they are not part of the
 * interface, so they do not stay defined in the programs that include it. */
#undef MPAFRAME_ASSERT
#undef MPAFRAME_ASSERT_CAT
#undef MPAFRAME_ASSERT_CAT2

#endif /* MPAFRAME_H */
