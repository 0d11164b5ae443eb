/*
 * mpaframe-stream: a push reader over the mpaframe core that turns the bytes
 * of an MPEG audio stream (MPEG-1, MPEG-2, MPEG-2.5; Layers I, II, III) into
 * events: tags, frames, junk, segments, and the totals at the end, with the
 * exact number of samples after gapless trimming and sample-exact seeking.
 *
 * Like the core it does no I/O, allocates nothing, keeps no global state and
 * never reads outside the bytes it is given. All of a reader's memory is one
 * block the caller provides (mpafs_reader_size() bytes), fixed for the life
 * of the stream whatever its length: hosts (on Android above all) own their
 * allocators, and memory that does not grow with the stream lets a host
 * follow endless streams, or many at once. Distinct readers may be used from
 * different threads at once, one reader by one caller at a time.
 *
 * Use, in the manner of zlib's streams: the README gives the whole host loop
 * (set up, hand in chunks, end the input, take events). In short: a host
 * calls mpafs_reader_next() until it returns MPAFS_DONE, handing in bytes with
 * mpafs_reader_input() each time it returns MPAFS_NEED_INPUT, and once, when
 * its input is over, mpafs_reader_end_input() instead: that call is the
 * host's one duty at the end of the input. Until it comes the last frames
 * stay undecided and no END event is given. The reader owns the window, the
 * carrying of bytes between chunks and every rule about the end of the input,
 * so the events do not depend on how the input is chunked.
 *
 * Growth. Within one ABI version (the soname) a newer library keeps every
 * call, record, member offset, event type and result code of an older one:
 *  - a minor version may add calls, flags, event types, result codes,
 *    kinds (MPAFS_JUNK_*, MPAFS_TAG_*, ...) and members; members grow only
 *    into the reserved fields or into the union's spare bytes (every record
 *    is at most the union's 192 bytes), so sizeof(mpafs_event) never changes;
 *  - a host ignores event types and kinds it does not know, and treats a
 *    negative result it does not know as an error (mpafs_result_text names
 *    it);
 *  - a reserved field is zero until a version gives it a meaning;
 *  - a major version (a new soname) is needed for anything else.
 * mpafs_reader_init and mpafs_reader_init_seek pass the header's version and
 * sizeof(mpafs_event) to the library, which refuses a block for a header of
 * another major version, of a newer minor version, or with another event
 * size (MPAFS_E_VERSION): a host built against this header never runs on a
 * library that cannot serve it.
 *
 * Units: offsets and lengths in bytes counted from the first byte of the
 * input; bit rates in kbit/s; sampling rates in Hz; samples per channel.
 */
#ifndef MPAFRAME_STREAM_H
#define MPAFRAME_STREAM_H

#include <stddef.h>
#include <stdint.h>

/* API version: source compatibility. ABI version: the soname number,
 * libmpaframe-stream.so.MPAFS_ABI_VERSION. */
#define MPAFS_VERSION_MAJOR 1
#define MPAFS_VERSION_MINOR 0
#define MPAFS_VERSION_PATCH 0
/* The three as one number, major x 10000 + minor x 100 + patch. */
#define MPAFS_VERSION_NUMBER 10000
#define MPAFS_ABI_VERSION 1

#if defined(__GNUC__) && !defined(_WIN32)
#define MPAFS_API __attribute__((visibility("default")))
#else
#define MPAFS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Results of the calls: >= 0 is an outcome, < 0 an error.
 * ------------------------------------------------------------------------ */
#define MPAFS_OK 0         /* the call did what it was asked */
#define MPAFS_EVENT 1      /* *event holds the next event */
#define MPAFS_DONE 2       /* the END event has been given; nothing follows */
#define MPAFS_NEED_INPUT 3 /* every byte handed in is used: input more, or end it */

/* Errors. MPAFS_E_STATE: a call out of order (input while some is unread,
 * after the end, a second seek in one pass). MPAFS_E_EMPTY_INPUT:
 * mpafs_reader_input with no bytes; the end of the input is said by
 * mpafs_reader_end_input instead. */
#define MPAFS_E_ARGUMENT (-1)      /* a null pointer or a value out of range */
#define MPAFS_E_MEMORY (-2)        /* block null, too small or not 8-byte aligned */
#define MPAFS_E_STATE (-3)         /* call out of order */
#define MPAFS_E_INDEX_FORMAT (-4)  /* not a seek index */
#define MPAFS_E_INDEX_DAMAGED (-5) /* a seek index whose check sum or contents do not hold */
#define MPAFS_E_PAST_END (-6)      /* a seek target at or beyond the last sample */
#define MPAFS_E_VERSION (-7)       /* the host's header is of a version this library can't serve */
#define MPAFS_E_EMPTY_INPUT (-8)   /* an input of no bytes */
#define MPAFS_E_INDEX_VERSION (-9) /* a seek index of another format version: make it again */
#define MPAFS_E_INDEX_MISMATCH (-10) /* the stream fed is not the one indexed */

/* A short English text for a result code; never null. */
MPAFS_API const char *mpafs_result_text(int32_t result);

/* This library's version, MPAFS_VERSION_NUMBER as it was built: a host may
 * compare it with the header it was built against. */
MPAFS_API uint32_t mpafs_version(void);

/* The core's API version (MPAFRAME_VERSION_NUMBER) this library was built
 * against. The core it runs with has that version's ABI, fixed by the soname
 * it was linked with (libmpaframe.so.MPAFRAME_ABI_VERSION), and at least its
 * calls. */
MPAFS_API uint32_t mpafs_core_version(void);

/* ---------------------------------------------------------------------------
 * Events. Every event has a type, the segment it belongs to, and the byte
 * range of the input it describes; the rest is in the member of the union
 * named after the type.
 * ------------------------------------------------------------------------ */
enum {
  MPAFS_EVENT_ID3V2 = 1,        /* a leading ID3v2 tag (several may follow one another) */
  MPAFS_EVENT_VBR_TAG = 2,      /* the Xing, Info or VBRI frame; no audio (but see audio_frame) */
  MPAFS_EVENT_SEGMENT = 3,      /* a stream begins: the first, or a change of stream */
  MPAFS_EVENT_FRAME = 4,        /* an audio frame (none with MPAFS_FLAG_TOTALS_ONLY) */
  MPAFS_EVENT_JUNK = 5,         /* bytes that are neither frames nor tags */
  MPAFS_EVENT_TRUNCATED = 6,    /* the last frame, cut short by the end of the input */
  MPAFS_EVENT_TRAILING_TAG = 7, /* a tag after the audio */
  MPAFS_EVENT_SEGMENT_END = 8,  /* a segment's totals, when it ends */
  MPAFS_EVENT_SEEK_POINT = 9,   /* a value of the seek index (MPAFS_FLAG_INDEX) */
  MPAFS_EVENT_SEEK = 10,        /* the answer to mpafs_reader_seek_to() */
  MPAFS_EVENT_END = 11          /* the end of the input, with the totals */
};
/* ID3V2, VBR_TAG, FRAME, JUNK, TRUNCATED and TRAILING_TAG cover the input
 * exactly once, in order. The others have length 0: SEGMENT at its first
 * frame, SEGMENT_END at the end of its last frame, SEEK_POINT and SEEK at the
 * frame they name, END at the end of the input. */

/* Channel modes, header bits 7-6 of byte 3. */
enum { MPAFS_STEREO = 0, MPAFS_JOINT_STEREO = 1, MPAFS_DUAL_CHANNEL = 2, MPAFS_SINGLE_CHANNEL = 3 };

/* CRC of a protected frame, or of the LAME tag. */
enum { MPAFS_CRC_NONE = 0, MPAFS_CRC_OK = 1, MPAFS_CRC_MISMATCH = 2 };

/* A leading ID3v2 tag at offset, length bytes (header and footer included). */
typedef struct mpafs_id3v2 {
  uint32_t version;       /*  0: major version byte, 2 to 4 (other values kept as read) */
  uint32_t flags;         /*  4: the header's flags byte */
  uint32_t footer;        /*  8: 1 when the flags announce a footer */
  uint32_t truncated;     /* 12: 1 when the input ended inside the tag */
  uint32_t bad_size;      /* 16: 1 when a size byte has its top bit set (not synchsafe); the size
                                  is read with the top bits masked off */
  uint32_t stated_length; /* 20: the length its size gives, header and footer included: more
                                  than length when the input ends inside it, or when audio
                                  begins where its frames and padding end */
} mpafs_id3v2;

/* Kinds of VBR tag. */
enum { MPAFS_TAG_XING = 1, MPAFS_TAG_INFO = 2, MPAFS_TAG_VBRI = 3 };

/* The VBR tag frame at offset, length bytes. Totals are as the tag states
 * them (the flags say which it has). The LAME extension, when present, gives
 * the encoder delay and padding that make the sample count exact. A VBRI tag
 * is read 32 bytes behind the header, where encoders write it and decoders
 * look for it, or behind the side information, where decoders do not: that
 * frame is audio to them, and audio_frame says it is counted as such. */
typedef struct mpafs_vbr_tag {
  uint32_t kind;             /*   0: MPAFS_TAG_* */
  uint32_t has_frames;       /*   4 */
  uint32_t has_bytes;        /*   8 */
  uint32_t has_toc;          /*  12: Xing table of contents, or VBRI table */
  uint32_t frames;           /*  16: frames the tag counts (Xing: without the tag frame) */
  uint32_t bytes;            /*  20: bytes the tag counts */
  uint32_t quality;          /*  24: Xing quality field, or VBRI quality; 0 when absent */
  uint32_t has_lame;         /*  28: 1 when a LAME/Lavc extension follows the Xing fields */
  char encoder[12];          /*  32: its encoder string, 9 bytes, NUL-terminated */
  uint32_t encoder_delay;    /*  44: samples the encoder put in front */
  uint32_t encoder_padding;  /*  48: samples it put behind */
  uint32_t lame_crc;         /*  52: MPAFS_CRC_OK or MPAFS_CRC_MISMATCH of the tag's CRC-16 */
  uint32_t music_length;     /*  56: the extension's byte count of the stream */
  uint32_t vbri_toc_entries; /* 60: entries in the VBRI table */
  uint8_t toc[100];          /*  64: the Xing table of contents, else zero */
  uint32_t audio_frame;      /* 164: 1 when decoders play the frame as audio, and so it is
                                     counted: index 0, its samples in every total and seek */
} mpafs_vbr_tag;

/* A stream begins at offset (its first frame). */
typedef struct mpafs_segment {
  int32_t version;           /*  0: version index: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5 */
  int32_t layer;             /*  4: 1, 2 or 3 */
  int32_t sample_rate;       /*  8: Hz */
  int32_t channels;          /* 12: 1 or 2 */
  int32_t channel_mode;      /* 16: of its first frame, MPAFS_STEREO... */
  int32_t samples_per_frame; /* 20 */
  uint64_t first_sample;     /* 24: untrimmed samples of all earlier segments */
  int32_t free_bit_rate;     /* 32: free format (bit-rate index 0): its frames' kbit/s, else 0 */
  int32_t free_frame_length; /* 36: free format: its frames' length without padding, else 0 */
} mpafs_segment;

/* An audio frame at offset, length bytes (header included). A frame of a
 * free-format segment has the segment's free_bit_rate as bit_rate and its
 * free_frame_length plus its padding slot (4 bytes in Layer I, else 1) as
 * header_length. */
typedef struct mpafs_frame {
  uint64_t index;            /*  0: audio frames before it (a VBR tag frame only when audio) */
  uint64_t first_sample;     /*  8: untrimmed samples before it, from the first audio frame */
  int32_t bit_rate;          /* 16: kbit/s */
  int32_t sample_rate;       /* 20: Hz */
  int32_t samples_per_frame; /* 24 */
  int32_t version;           /* 28: version index */
  int32_t layer;             /* 32 */
  int32_t channel_mode;      /* 36 */
  int32_t channels;          /* 40: of this frame's header (its mode may change in a segment) */
  uint32_t protected_crc;    /* 44: 1 when the header announces a CRC-16 */
  uint32_t crc;              /* 48: MPAFS_CRC_NONE, _OK or _MISMATCH */
  uint32_t padding;          /* 52: the header's padding bit */
  uint32_t
      reserved_version;   /* 56: 1 when the header has the reserved version code (read as MPEG-2) */
  uint32_t resync;        /* 60: 1 when sync was lost before it and found again here */
  uint32_t header_length; /* 64: the length the header gives, which is the event's length: a
                                 frame the next one begins inside is a damaged frame (JUNK) */
  int32_t main_data_begin; /* 68: Layer III bit reservoir back-pointer, bytes; else 0 */
} mpafs_frame;

/* Kinds of junk. */
enum {
  MPAFS_JUNK_UNKNOWN = 0,
  MPAFS_JUNK_DAMAGED_FRAME = 1, /* begins with a frame sync whose header or length does not hold */
  MPAFS_JUNK_RIFF = 2,          /* a RIFF/WAVE header in front of the audio, or the wrapper's
                                   bytes after its data chunk (a pad byte, chunks after it) */
  MPAFS_JUNK_FREE_FORMAT = 3,   /* free-format frames (bit-rate index 0) the walk cannot take */
  MPAFS_JUNK_ZEROS = 4          /* zero bytes only */
};

/* Bytes at offset, length long, that are neither frames nor tags. */
typedef struct mpafs_junk {
  uint32_t kind;             /*  0: MPAFS_JUNK_* */
  uint32_t after_audio;      /*  4: 1 when a frame came before it: sync was lost mid-stream */
  uint32_t trailing;         /*  8: 1 when no frame follows it: bytes after the audio */
  int32_t free_bit_rate;     /* 12: kbit/s of free-format frames, else 0 */
  int32_t free_frame_length; /* 16: their length in bytes (without padding), else 0 */
  uint32_t reserved;         /* 20 */
} mpafs_junk;

/* The last frame, at offset; length is what the input holds of it. */
typedef struct mpafs_truncated {
  uint32_t header_length; /* 0: the frame's length by its header */
  uint32_t reserved;      /* 4 */
} mpafs_truncated;

/* Kinds of trailing tag. */
enum {
  MPAFS_TRAILING_ID3V1 = 1,
  MPAFS_TRAILING_APEV2 = 2,  /* with a footer, and a header when its flags say so */
  MPAFS_TRAILING_ID3V2 = 3,  /* an appended ID3v2 tag with a footer */
  MPAFS_TRAILING_LYRICS3 = 4 /* Lyrics3v2, or Lyrics3 (v1) right before an ID3v1 tag */
};

typedef struct mpafs_trailing_tag {
  uint32_t kind;     /* 0: MPAFS_TRAILING_* */
  uint32_t reserved; /* 4 */
} mpafs_trailing_tag;

/* Totals of the segment that just ended; also the model of the END totals. */
typedef struct mpafs_totals {
  uint64_t audio_frames;      /*  0: audio frames (no truncated frame; no tag frame but one of
                                     audio_frame) */
  uint64_t raw_samples;       /*  8: audio_frames x samples per frame */
  uint64_t samples;           /* 16: raw_samples less the encoder delay and padding of a
                                     LAME/Info tag, where one applies; else raw_samples */
  uint64_t audio_bytes;       /* 24: bytes of the audio frames */
  uint64_t junk_bytes;        /* 32: bytes of junk events */
  uint64_t junk_ranges;       /* 40 */
  uint64_t resyncs;           /* 48: frames found again after sync was lost */
  uint64_t crc_mismatches;    /* 56: protected frames whose CRC-16 does not match */
  int32_t min_bit_rate;       /* 64 */
  int32_t max_bit_rate;       /* 68 */
  uint32_t constant_bit_rate; /* 72: every audio frame has one bit rate */
  uint32_t reserved;          /* 76 */
  double duration;            /* 80: seconds: samples of each segment over its rate, summed */
} mpafs_totals;

/* The end of the input: totals over every segment, and the facts a host
 * reports once. The encoder delay and padding are those that were applied
 * to samples (0 when no LAME/Info tag gave them). */
typedef struct mpafs_end {
  mpafs_totals totals;      /*   0: over the whole input */
  uint64_t input_bytes;     /*  88: bytes handed in */
  uint64_t frames;          /*  96: whole frames, the VBR tag frame included */
  uint64_t stream_bytes;    /* 104: from the first frame's first byte to the last frame's end */
  uint64_t id3v2_bytes;     /* 112: leading ID3v2 tags */
  uint64_t trailing_bytes;  /* 120: trailing tags and junk after the last frame */
  uint32_t segments;        /* 128 */
  uint32_t encoder_delay;   /* 132 */
  uint32_t encoder_padding; /* 136 */
  uint32_t gapless;         /* 140: 1 when delay and padding came from a tag */
} mpafs_end;

/* Answer to a seek: to output sample on (gapless numbering: 0 is the first
 * sample after the encoder delay), feed a decoder from byte offset and drop
 * the first discard_samples samples it outputs (per channel, counting every
 * sample it outputs from there with no trimming of its own). */
typedef struct mpafs_seek {
  uint64_t sample;          /*  0: the target, gapless */
  uint64_t offset;          /*  8: first byte to feed the decoder (a frame's header) */
  uint64_t discard_samples; /* 16 */
  uint64_t frame;           /* 24: audio frame index that holds the target */
  uint32_t preroll_frames;  /* 32: frames from offset up to that frame */
  int32_t result;           /* 36: 0, MPAFS_E_PAST_END, or from an index MPAFS_E_INDEX_MISMATCH */
} mpafs_seek;

/* A value of the seek index: the host keeps every one, in order, and gives
 * them back to the index calls as they are. Each block of frames that covers
 * at least a second of audio has two; each segment after the first three
 * more. frame and offset say where the value applies. */
typedef struct mpafs_seek_point {
  uint64_t entry;  /* 0: the value to keep, 8 bytes */
  uint64_t frame;  /* 8: audio frame index a block's seeks start decoding at, or where a
                         segment begins */
  uint64_t offset; /* 16: byte offset of that frame */
} mpafs_seek_point;

typedef struct mpafs_event {
  int32_t type;    /*  0: MPAFS_EVENT_* */
  int32_t segment; /*  4: 0 for the first segment; -1 before the first frame */
  uint64_t offset; /*  8 */
  uint64_t length; /* 16 */
  union {
    mpafs_id3v2 id3v2;
    mpafs_vbr_tag vbr_tag;
    mpafs_segment segment;
    mpafs_frame frame;
    mpafs_junk junk;
    mpafs_truncated truncated;
    mpafs_trailing_tag trailing_tag;
    mpafs_totals segment_end;
    mpafs_seek_point seek_point;
    mpafs_seek seek;
    mpafs_end end;
    uint64_t align_[24]; /* fixes the size of the union */
  } u;                   /* 24 */
} mpafs_event;

/* ---------------------------------------------------------------------------
 * Reading a stream
 * ------------------------------------------------------------------------ */

/* Flags for mpafs_reader_init. */
#define MPAFS_FLAG_INDEX 1u /* give SEEK_POINT events: the seek index, built in the pass */
/* Give no FRAME events: every other event, the totals and the seek answers
 * stay as they are, and the walk costs about what the core's does. */
#define MPAFS_FLAG_TOTALS_ONLY 2u

/* A reader: opaque, in the block the caller provides. Every call that takes
 * one is named mpafs_reader_*. */
typedef struct mpafs_reader mpafs_reader;

/* Bytes of the block a reader lives in. Fixed for this library's version. */
MPAFS_API size_t mpafs_reader_size(void);

/* Sets up a reader in memory (8-byte aligned, size >= mpafs_reader_size()),
 * which it keeps until the caller frees it; nothing else is allocated. On
 * MPAFS_OK *reader is the reader; otherwise it is null and the result says
 * why: MPAFS_E_MEMORY (the block does not serve), MPAFS_E_ARGUMENT (an
 * unknown flag, or reader null), MPAFS_E_VERSION (see Growth above). Call it
 * through the macro, which passes the header's version. */
MPAFS_API int32_t mpafs_reader_init_version(void *memory, size_t size, uint32_t flags,
                                            mpafs_reader **reader, uint32_t header_version,
                                            size_t event_size);
#define mpafs_reader_init(memory, size, flags, reader)                                 \
  mpafs_reader_init_version((memory), (size), (flags), (reader), MPAFS_VERSION_NUMBER, \
                            sizeof(mpafs_event))

/* The next bytes of the input, at least one. Allowed only after
 * mpafs_reader_next() has returned MPAFS_NEED_INPUT (or before the first
 * call); the bytes must stay valid until it returns MPAFS_NEED_INPUT again,
 * and may be reused after. No bytes is MPAFS_E_EMPTY_INPUT: the end of the
 * input is said by mpafs_reader_end_input(), not by an empty chunk. */
MPAFS_API int32_t mpafs_reader_input(mpafs_reader *reader, const uint8_t *data, size_t size);

/* The input has ended. The reader then decides what the last bytes were (a
 * last frame, a truncated one, trailing tags) and ends with MPAFS_EVENT_END.
 * This is the host's one duty at the end of its input: until it is called
 * the last frames stay undecided and no END comes. Allowed where
 * mpafs_reader_input is. */
MPAFS_API int32_t mpafs_reader_end_input(mpafs_reader *reader);

/* The next event into *event: MPAFS_EVENT, MPAFS_NEED_INPUT, MPAFS_DONE, or an
 * error. An event's contents stay valid until the next call. */
MPAFS_API int32_t mpafs_reader_next(mpafs_reader *reader, mpafs_event *event);

/* Asks for an exact seek to a gapless sample, answered by one
 * MPAFS_EVENT_SEEK in this same pass. Call it before the first FRAME event:
 * the SEGMENT event of the first segment is the first moment the sampling
 * rate is known (MPAFS_E_STATE after it, and for a second seek in one pass).
 * Samples count on over every segment, each after the gapless samples of
 * those before it. */
MPAFS_API int32_t mpafs_reader_seek_to(mpafs_reader *reader, uint64_t sample);

/* How mpafs_reader_approximate_seek found its offset. */
enum {
  MPAFS_SEEK_XING_TOC = 1, /* the Xing tag's table of contents */
  MPAFS_SEEK_VBRI_TOC = 2, /* the VBRI tag's table */
  MPAFS_SEEK_CBR = 3,      /* the constant bit rate */
  MPAFS_SEEK_AVERAGE = 4   /* the average bit rate of the frames read so far */
};

/* Where to start reading for a gapless sample without a full pass, from the
 * VBR tag's table of contents (Xing or VBRI) or, without one, from the bit
 * rate (constant, or the average so far). Approximate: *offset is where a
 * frame should begin near the target; a target past the end gives the end
 * of the audio as far as it is known. Needs the first frame read
 * (MPAFS_E_STATE before). Returns MPAFS_OK or an error; *method is one of
 * MPAFS_SEEK_*. */
MPAFS_API int32_t mpafs_reader_approximate_seek(const mpafs_reader *reader, uint64_t sample,
                                                uint64_t *offset, uint32_t *method);

/* ---------------------------------------------------------------------------
 * The seek index: built in a pass with MPAFS_FLAG_INDEX (the host keeps the
 * SEEK_POINT values, 16 bytes for each second of audio at the most, and 24
 * more for each change of stream), saved and loaded in a small documented
 * format, and used for exact seeks in every segment that read at most 64 KiB
 * of the stream (a second of audio and the pre-roll: more in a free-format
 * stream above the tables' highest bit rates) and check that it is the
 * stream indexed.
 * ------------------------------------------------------------------------ */

/* What a seek needs to know of the stream besides the values. */
typedef struct mpafs_index_info {
  uint64_t input_bytes;      /*  0: length of the input indexed */
  uint64_t first_frame;      /*  8: offset of the first audio frame */
  uint64_t audio_frames;     /* 16: of every segment */
  uint64_t samples;          /* 24: gapless samples of every segment */
  uint64_t entries;          /* 32: number of values */
  int32_t version;           /* 40: of the first segment */
  int32_t layer;             /* 44 */
  int32_t sample_rate;       /* 48 */
  int32_t samples_per_frame; /* 52 */
  uint32_t frames_per_entry; /* 56: frames of its blocks */
  uint32_t encoder_delay;    /* 60: as applied to samples */
  uint32_t gapless;          /* 64: 1 when a LAME/Info tag's delay and padding applied (a delay
                                    of 0 too) */
  uint32_t segments;         /* 68: 1 or more */
  uint64_t last_segment;     /* 72: where the last segment's values begin, plus 1; 0 with one
                                    segment */
  uint64_t reserved[2];      /* 80: 0 */
} mpafs_index_info;

/* After END, the facts of the pass for its index. */
MPAFS_API int32_t mpafs_reader_index_info(const mpafs_reader *reader, mpafs_index_info *info);

/* Bytes of a saved index of count values; 0 when no block of memory holds it. */
MPAFS_API size_t mpafs_index_saved_size(uint64_t count);

/* Bytes at the head of a saved index that tell its size (mpafs_index_peek). */
#define MPAFS_INDEX_HEAD_BYTES 96

/* From the first size bytes of a saved index (at least MPAFS_INDEX_HEAD_BYTES),
 * the bytes of the whole: read no more than that. 0, MPAFS_E_INDEX_FORMAT,
 * MPAFS_E_INDEX_VERSION, or MPAFS_E_INDEX_DAMAGED when the size it claims is
 * more than an index of its input can have. */
MPAFS_API int32_t mpafs_index_peek(const uint8_t *head, size_t size, uint64_t *saved_bytes);

/* The largest saved index an input of input_bytes can have: a longer one is
 * not of that input, and need not be read. */
MPAFS_API uint64_t mpafs_index_size_limit(uint64_t input_bytes);

/* Writes info and the entries, as saved, into out. */
MPAFS_API int32_t mpafs_index_save(const mpafs_index_info *info, const uint64_t *entries,
                                   uint64_t count, uint8_t *out, size_t out_size);

/* Reads a saved index: checks it whole, fills *info, and copies up to capacity
 * values (none when entries is null, to learn info->entries first). Bad
 * input gives MPAFS_E_INDEX_FORMAT, MPAFS_E_INDEX_VERSION (an index of an
 * older or newer format) or MPAFS_E_INDEX_DAMAGED, never a crash. */
MPAFS_API int32_t mpafs_index_load(const uint8_t *data, size_t size, mpafs_index_info *info,
                                   uint64_t *entries, uint64_t capacity);

/* Sets up a reader (as mpafs_reader_init, with the same handshake) that
 * answers an exact seek to a gapless sample from an index: *read_from is the
 * offset the host must feed it from; it gives one MPAFS_EVENT_SEEK, then
 * MPAFS_DONE, after at most 64 KiB (free format: see above). MPAFS_E_PAST_END for a sample at or
 * beyond info->samples. The answer's result is MPAFS_E_INDEX_MISMATCH when
 * the bytes fed are not those indexed (another stream, or too few): never an
 * answer. Call it through the macro. */
MPAFS_API int32_t mpafs_reader_init_seek_version(void *memory, size_t size,
                                                 const mpafs_index_info *info,
                                                 const uint64_t *entries, uint64_t count,
                                                 uint64_t sample, mpafs_reader **reader,
                                                 uint64_t *read_from, uint32_t header_version,
                                                 size_t event_size);
#define mpafs_reader_init_seek(memory, size, info, entries, count, sample, reader, read_from)      \
  mpafs_reader_init_seek_version((memory), (size), (info), (entries), (count), (sample), (reader), \
                                 (read_from), MPAFS_VERSION_NUMBER, sizeof(mpafs_event))

/* ---------------------------------------------------------------------------
 * VBR tags written: a Xing or Info tag frame with a LAME extension, built
 * into the caller's buffer from a stream's totals and the offsets of its
 * frames, so that a host can put a true tag in front of a stream it has cut,
 * joined or repaired. No reader is needed, and nothing is allocated.
 * ------------------------------------------------------------------------ */

/* Bytes of the longest frame, and so of any tag frame mpafs_tag_write makes. */
#define MPAFS_TAG_FRAME_MAX 2881

/* What a tag frame says: mpafs_tag_read fills it from a tag frame, a host
 * sets what has changed, and mpafs_tag_write writes it. */
typedef struct mpafs_tag_params {
  uint8_t header[4];        /*   0: the tag frame's header, a Layer III header of the stream:
                                    its version, sampling rate and byte 3 (channel mode,
                                    copyright, original, emphasis) are kept; a bit-rate index
                                    of 0 asks for the lowest bit rate whose frame holds the
                                    tag (padding 0), another keeps its bit rate and padding;
                                    the frame has no CRC word */
  uint32_t kind;            /*   4: MPAFS_TAG_XING (the bit rate varies) or MPAFS_TAG_INFO
                                    (constant); mpafs_tag_read may give MPAFS_TAG_VBRI */
  uint64_t frames;          /*   8: audio frames behind the tag frame, 1 to 2^32 - 1 */
  uint64_t audio_bytes;     /*  16: their bytes; with the tag frame's, at most 2^32 - 1 */
  uint64_t offset_stride;   /*  24: offsets[i] is that of audio frame i x stride (>= 1) */
  uint32_t quality;         /*  32: the Xing quality field */
  uint32_t encoder_delay;   /*  36: samples, at most 4095 */
  uint32_t encoder_padding; /*  40: samples, at most 4095 */
  uint32_t music_crc;       /*  44: CRC-16 of the audio frames' bytes (mpafs_tag_music_crc) */
  uint32_t has_lame;        /*  48: 1: lame holds an extension to keep, field for field */
  uint32_t reserved0;       /*  52: zero */
  uint8_t lame[36];         /*  56: the LAME extension as it stood (has_lame 1) */
  uint32_t reserved[9];     /*  92: zero; room for fields to come */
} mpafs_tag_params;

/* Reads the VBR tag of one frame: its first size bytes (the frame's length by
 * its header at most, or what there is of it). Returns the kind
 * (MPAFS_TAG_XING, _INFO or _VBRI) and fills *params (its header, the tag's
 * totals, quality, the LAME extension's delay, padding, music CRC and bytes;
 * offset_stride 0), or 0 when the frame holds no tag, or MPAFS_E_ARGUMENT.
 * Frames of the bit-rate table only: a free-format frame (bit-rate index 0,
 * whose length only the next header tells) gives 0. */
MPAFS_API int32_t mpafs_tag_read(const uint8_t *frame, size_t size, mpafs_tag_params *params);

/* Writes the tag frame params describe into out (out_size bytes, at least
 * the frame's length; MPAFS_TAG_FRAME_MAX always serves) and its length into
 * *written. Its frame and byte totals are params' (the bytes with the tag
 * frame's own), its table of contents the place of the frame at each per
 * cent of the frames, counted from the tag frame's first byte: offsets are
 * of audio frames 0, stride, 2 x stride... from the first audio frame's first
 * byte, non-decreasing, count of them covering every frame. The LAME
 * extension is params' own (has_lame 1), or else "Lavf" with every other
 * field 0, the form both ffmpeg and mpg123 read as a gapless tag; in either
 * case with params' delay, padding and music CRC, the music length (the tag
 * frame and the audio bytes) and its CRC-16 as they now are. Returns 0, or
 * MPAFS_E_ARGUMENT for params out of range (reserved fields not zero
 * among them) or a buffer too small. */
MPAFS_API int32_t mpafs_tag_write(const mpafs_tag_params *params, const uint64_t *offsets,
                                  uint64_t count, uint8_t *out, size_t out_size, size_t *written);

/* The LAME extension's music CRC, carried on from crc (0 to start) over size
 * more bytes of the audio frames, in order. bytes may be null when size is
 * 0. */
MPAFS_API uint16_t mpafs_tag_music_crc(uint16_t crc, const uint8_t *bytes, size_t size);

#ifdef __cplusplus
}
#endif

/* ---------------------------------------------------------------------------
 * Layout, fixed byte for byte on every platform.
 * ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define MPAFS_LAYOUT(cond) static_assert(cond, #cond)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MPAFS_LAYOUT(cond) _Static_assert(cond, #cond)
#else
#define MPAFS_LAYOUT_CAT2(a, b) a##b
#define MPAFS_LAYOUT_CAT(a, b) MPAFS_LAYOUT_CAT2(a, b)
#define MPAFS_LAYOUT(cond) \
  typedef char MPAFS_LAYOUT_CAT(mpafs_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

MPAFS_LAYOUT(sizeof(mpafs_id3v2) == 24);
MPAFS_LAYOUT(sizeof(mpafs_vbr_tag) == 168);
MPAFS_LAYOUT(sizeof(mpafs_segment) == 40);
MPAFS_LAYOUT(sizeof(mpafs_frame) == 72);
MPAFS_LAYOUT(sizeof(mpafs_junk) == 24);
MPAFS_LAYOUT(sizeof(mpafs_totals) == 88);
MPAFS_LAYOUT(sizeof(mpafs_end) == 144);
MPAFS_LAYOUT(sizeof(mpafs_seek) == 40);
MPAFS_LAYOUT(sizeof(mpafs_seek_point) == 24);
MPAFS_LAYOUT(sizeof(mpafs_index_info) == 96);
MPAFS_LAYOUT(sizeof(mpafs_tag_params) == 128);
MPAFS_LAYOUT(offsetof(mpafs_tag_params, frames) == 8);
MPAFS_LAYOUT(offsetof(mpafs_tag_params, quality) == 32);
MPAFS_LAYOUT(offsetof(mpafs_tag_params, lame) == 56);
MPAFS_LAYOUT(offsetof(mpafs_tag_params, reserved) == 92);
MPAFS_LAYOUT(sizeof(mpafs_event) == 216);
MPAFS_LAYOUT(offsetof(mpafs_event, u) == 24);

#undef MPAFS_LAYOUT
#undef MPAFS_LAYOUT_CAT
#undef MPAFS_LAYOUT_CAT2

#endif /* MPAFRAME_STREAM_H */
