/*
 * Turns the stream reader's C event records into Python struct-sequence objects and wraps the
 * reader itself as a Python type. Static field tables and kTypes describe the objects;
 * add_event_types builds the types from them and stores each in a static pointer, so it has to run
 * before an object can be made. Reader.feed() and Reader.end() hand input to the reader and return
 * an Events iterator, whose next step pulls one record and passes it to event_object. There a
 * Filler sets values purely by position, so a table and the function that fills its type must keep
 * the same fields in the same order.
 */
#include "events.h"

#include <string.h>

#include <vector>

#include "reader_feed.h"

namespace mpaframe::python {

namespace {

// Every event type but Seek begins with where it is; the fields of its
// record follow, as mpaframe_stream.h names them.
const PyStructSequence_Field kCommonFields[] = {
    {"offset", "byte offset in the input of what the event describes"},
    {"length", "bytes it covers (0 for SEGMENT, SEGMENT_END, SEEK_POINT, END)"},
    {"segment", "segment it belongs to: 0 for the first, -1 before the first frame"},
    {nullptr, nullptr}};

// small_event_object fills these six after the three common ones, so an Id3v2 has nine items. A
// field added here without a matching call there would leave the last item unset and shift the
// meaning of those after it.
const PyStructSequence_Field id3v2_fields[] = {
    {"version", "major version byte, 2 to 4 (other values kept as read)"},
    {"flags", "the header's flags byte"},
    {"footer", "the flags announce a footer"},
    {"truncated", "the input ended inside the tag"},
    {"bad_size",
     "a size byte has its top bit set (not synchsafe); the size is read with the top "
     "bits masked off"},
    {"stated_length",
     "the length its size gives, header and footer included: more than length "
     "when the input ends inside it, or when audio begins where its frames end"},
    {nullptr, nullptr}};

// The order is that of the calls in vbr_tag_object: kind is item 3, after offset, length and
// segment, and audio_frame is item 18.
const PyStructSequence_Field vbr_tag_fields[] = {
    {"kind", "TAG_XING, TAG_INFO or TAG_VBRI"},
    {"has_frames", "the tag gives a frame count"},
    {"has_bytes", "the tag gives a byte count"},
    {"has_toc", "the tag has a table of contents (Xing) or a VBRI table"},
    {"frames", "frames the tag counts (Xing: without the tag frame)"},
    {"bytes", "bytes the tag counts"},
    {"quality", "Xing quality field, or VBRI quality; 0 when absent"},
    {"has_lame", "a LAME/Lavc extension follows the Xing fields"},
    {"encoder", "the extension's encoder string"},
    {"encoder_delay", "samples the encoder put in front"},
    {"encoder_padding", "samples it put behind"},
    {"lame_crc", "CRC_OK or CRC_MISMATCH of the extension's CRC-16"},
    {"music_length", "the extension's byte count of the stream"},
    {"vbri_toc_entries", "entries in the VBRI table"},
    {"toc", "the Xing table of contents, 100 bytes (zero without one)"},
    {"audio_frame",
     "decoders play the frame as audio, and so it is counted: index 0, its "
     "samples in every total and seek"},
    {nullptr, nullptr}};

// Filled by the MPAFS_EVENT_SEGMENT case of small_event_object. The common field named segment
// gives the number; these give the format that number stands for.
const PyStructSequence_Field segment_fields[] = {
    {"version", "version index: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5"},
    {"layer", "1, 2 or 3"},
    {"sample_rate", "Hz"},
    {"channels", "1 or 2"},
    {"channel_mode", "of its first frame: STEREO, JOINT_STEREO, DUAL_CHANNEL, SINGLE_CHANNEL"},
    {"samples_per_frame", "samples per channel of each frame"},
    {"first_sample", "untrimmed samples of all earlier segments"},
    {"free_bit_rate", "free format (bit-rate index 0): its frames' kbit/s, else 0"},
    {"free_frame_length", "free format: its frames' length without padding, else 0"},
    {nullptr, nullptr}};

// frame_object sets these sixteen in this order. Several neighbours are plain integers of the same
// kind, such as version and layer, so a swap on one side only would raise no error and just give
// wrong values.
const PyStructSequence_Field frame_fields[] = {
    {"index", "audio frames before it (the VBR tag frame not counted)"},
    {"first_sample", "untrimmed samples before it, from the first audio frame"},
    {"bit_rate", "kbit/s"},
    {"sample_rate", "Hz"},
    {"samples_per_frame", "samples per channel"},
    {"version", "version index: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5"},
    {"layer", "1, 2 or 3"},
    {"channel_mode", "STEREO, JOINT_STEREO, DUAL_CHANNEL or SINGLE_CHANNEL"},
    {"channels", "of this frame's header"},
    {"protected_crc", "the header announces a CRC-16"},
    {"crc", "CRC_NONE, CRC_OK or CRC_MISMATCH"},
    {"padding", "the header's padding bit"},
    {"reserved_version", "the header has the reserved version code (read as MPEG-2)"},
    {"resync", "sync was lost before it and found again here"},
    {"header_length",
     "the length its header gives; more than length when the next frame was "
     "found inside this one"},
    {"main_data_begin", "Layer III bit reservoir back-pointer, bytes; else 0"},
    {nullptr, nullptr}};

// Filled by the MPAFS_EVENT_JUNK case; the range itself is in the common offset and length.
const PyStructSequence_Field junk_fields[] = {
    {"kind", "JUNK_UNKNOWN, JUNK_DAMAGED_FRAME, JUNK_RIFF, JUNK_FREE_FORMAT or JUNK_ZEROS"},
    {"after_audio", "a frame came before it: sync was lost mid-stream"},
    {"trailing", "no frame follows it: bytes after the audio"},
    {"free_bit_rate", "kbit/s of free-format frames, else 0"},
    {"free_frame_length", "their length in bytes (without padding), else 0"},
    {nullptr, nullptr}};

// Only the stated length is needed here: the common length already tells how much of the frame is
// present, and the difference is what is missing.
const PyStructSequence_Field truncated_fields[] = {
    {"header_length", "the frame's length by its header (length is what the input holds)"},
    {nullptr, nullptr}};

const PyStructSequence_Field trailing_tag_fields[] = {
    {"kind", "TRAILING_ID3V1, TRAILING_APEV2, TRAILING_ID3V2 or TRAILING_LYRICS3"},
    {nullptr, nullptr}};

// The totals of a segment (SegmentEnd), and of the whole input (End.totals).
const PyStructSequence_Field kTotalsFields[] = {
    {"audio_frames", "audio frames (no tag frame, no truncated frame)"},
    {"raw_samples", "audio_frames x samples per frame"},
    {"samples", "raw_samples less the encoder delay and padding where a tag gives them"},
    {"audio_bytes", "bytes of the audio frames"},
    {"junk_bytes", "bytes of junk events"},
    {"junk_ranges", "junk events"},
    {"resyncs", "frames found again after sync was lost"},
    {"crc_mismatches", "protected frames whose CRC-16 does not match"},
    {"min_bit_rate", "kbit/s"},
    {"max_bit_rate", "kbit/s"},
    {"constant_bit_rate", "every audio frame has one bit rate"},
    {"duration", "seconds: samples of each segment over its rate, summed"},
    {nullptr, nullptr}};

// An empty list that still has its terminator, so fields_of can walk it like any other table and
// add nothing. It stands in for a missing common or totals part and for the own part of types that
// have none.
const PyStructSequence_Field kNoFields[] = {{nullptr, nullptr}};

// These follow the common fields, so entry is item 3 and frame is item 4 of a SeekPoint.
const PyStructSequence_Field seek_point_fields[] = {
    {"entry", "the index's value, 8 bytes, to keep in order"},
    {"frame", "audio frame index a block's seeks start decoding at, or where a segment begins"},
    {nullptr, nullptr}};

// The answer's five facts make the tuple; the rest are attributes.
const PyStructSequence_Field seek_fields[] = {
    {"sample", "the target, gapless"},
    {"offset", "first byte to feed the decoder (a frame's header)"},
    {"discard_samples", "samples to drop from what the decoder outputs from there"},
    {"frame", "audio frame index that holds the target"},
    {"preroll_frames", "frames from offset up to that frame"},
    {"result", "0, MPAFS_E_PAST_END, or from an index E_INDEX_MISMATCH (the reader's event)"},
    {"segment", "segment of the answer"},
    {"length", "0"},
    {nullptr, nullptr}};

// The first field holds a whole Totals object, not a number; end_object makes that object before
// it sets the rest.
const PyStructSequence_Field end_fields[] = {
    {"totals", "Totals over the whole input"},
    {"input_bytes", "bytes handed in"},
    {"frames", "whole frames, the VBR tag frame included"},
    {"stream_bytes", "from the first frame's first byte to the last frame's end"},
    {"id3v2_bytes", "leading ID3v2 tags"},
    {"trailing_bytes", "trailing tags and junk after the last frame"},
    {"segments", "segments in the input"},
    {"encoder_delay", "as applied to samples (0 without a LAME/Info tag)"},
    {"encoder_padding", "as applied to samples"},
    {"gapless", "delay and padding came from a tag"},
    {nullptr, nullptr}};

// No common fields come before these, since an index is not an event: input_bytes is item 0.
// index_info_object fills them in this order.
const PyStructSequence_Field index_info_fields[] = {
    {"input_bytes", "length of the input indexed"},
    {"first_frame", "offset of the first audio frame"},
    {"audio_frames", "of the first segment"},
    {"samples", "gapless samples of the first segment"},
    {"entries", "number of entries"},
    {"version", "version index: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5"},
    {"layer", "1, 2 or 3"},
    {"sample_rate", "Hz"},
    {"samples_per_frame", "samples per channel of each frame"},
    {"frames_per_entry", "frames each entry covers"},
    {"encoder_delay", "as applied to the numbering (0 without a LAME tag)"},
    {"gapless", "a LAME/Info tag's delay and padding applied (a delay of 0 too)"},
    {"segments", "segments indexed, 1 or more"},
    {"last_segment", "where the last segment's values begin, plus 1; 0 with one segment"},
    {nullptr, nullptr}};

// The fields of a type: the common ones when it has them, its own, and the
// totals when it has them; null-terminated.
std::vector<PyStructSequence_Field> fields_of(bool common, const PyStructSequence_Field *own,
                                              bool totals) {
  // Built afresh for each type, because the C API wants one contiguous array while the parts live
  // in separate tables.
  std::vector<PyStructSequence_Field> fields;
  // The order of the three parts fixes the item positions: common, own, totals. Id3v2 gives 3 + 6
  // + 0 fields and SegmentEnd 3 + 0 + 12.
  for (const PyStructSequence_Field *part :
       {common ? kCommonFields : kNoFields, own, totals ? kTotalsFields : kNoFields}) {
    // Stops at each part's own terminator without copying it; a terminator in the middle would end
    // the type's field list early.
    for (; part->name != nullptr; ++part) fields.push_back(*part);
  }
  // The single terminator of the joined list. The vector is thus one longer than the number of
  // fields, which add_event_types subtracts again.
  fields.push_back({nullptr, nullptr});
  return fields;
}

// One row of kTypes: all that add_event_types needs to make a type and publish it. The flags
// common and totals must agree with whether the filling function calls Filler::common and
// add_totals.
struct TypeSpec {
  // Must hold a dot: the part after the first one becomes the attribute's name in the module.
  const char *name;  // as in the module
  const char *doc;
  const PyStructSequence_Field *own;  // its own fields, after the common ones
  // Where the finished type is stored, for the filling functions to use.
  PyTypeObject **type;
  // With a number here, the fields past it are left out of the tuple's length, indexing and
  // unpacking but can still be read by name.
  int visible;  // fields in the tuple; 0: all
  bool common;  // begins with kCommonFields
  bool totals;  // ends with kTotalsFields
};

// These pointers are null until add_event_types sets them through TypeSpec::type. Each keeps a
// reference of its own that is not given back, so the types outlive a deletion of the module's
// attributes.
PyTypeObject *id3v2_type = nullptr;
PyTypeObject *vbr_tag_type = nullptr;
PyTypeObject *segment_type = nullptr;
PyTypeObject *frame_type = nullptr;
PyTypeObject *junk_type = nullptr;
PyTypeObject *truncated_type = nullptr;
PyTypeObject *trailing_tag_type = nullptr;
PyTypeObject *segment_end_type = nullptr;
PyTypeObject *seek_point_type = nullptr;
PyTypeObject *seek_type = nullptr;
PyTypeObject *end_type = nullptr;
PyTypeObject *totals_type = nullptr;
PyTypeObject *index_info_type = nullptr;

// Seek is the only row with a visible count: 5 of its 8 fields make the tuple, so sample, offset,
// discard_samples, frame and preroll_frames unpack, while result, segment and length are
// attributes only.
const TypeSpec kTypes[] = {
    {"mpaframe.Id3v2", "A leading ID3v2 tag (several may follow one another).", id3v2_fields,
     &id3v2_type, 0, true, false},
    {"mpaframe.VbrTag", "The Xing, Info or VBRI frame; it holds no audio.", vbr_tag_fields,
     &vbr_tag_type, 0, true, false},
    {"mpaframe.Segment", "A stream begins: the first, or a change of stream.", segment_fields,
     &segment_type, 0, true, false},
    {"mpaframe.Frame", "An audio frame.", frame_fields, &frame_type, 0, true, false},
    {"mpaframe.Junk", "Bytes that are neither frames nor tags.", junk_fields, &junk_type, 0, true,
     false},
    {"mpaframe.Truncated", "The last frame, cut short by the end of the input.", truncated_fields,
     &truncated_type, 0, true, false},
    {"mpaframe.TrailingTag", "A tag after the audio.", trailing_tag_fields, &trailing_tag_type, 0,
     true, false},
    {"mpaframe.SegmentEnd", "A segment's totals, when it ends.", kNoFields, &segment_end_type, 0,
     true, true},
    {"mpaframe.SeekPoint", "An entry of the seek index.", seek_point_fields, &seek_point_type, 0,
     true, false},
    {"mpaframe.Seek",
     "An exact seek's answer: to output sample `sample` (gapless), feed a decoder from byte "
     "`offset` and drop the first `discard_samples` samples it outputs.",
     seek_fields, &seek_type, 5, false, false},
    {"mpaframe.End", "The end of the input, with the totals.", end_fields, &end_type, 0, true,
     false},
    {"mpaframe.Totals", "Totals over a segment or the whole input.", kNoFields, &totals_type, 0,
     false, true},
    {"mpaframe.IndexInfo", "What a seek index knows of the stream besides its entries.",
     index_info_fields, &index_info_type, 0, false, false},
};

// The items of a new object of a type, set in field order.
class Filler {
 public:
  // A failed allocation leaves object_ empty with the Python error set; add() then notices it, so
  // callers can chain on without a check.
  explicit Filler(PyTypeObject *type) : object_(PyStructSequence_New(type)) {}

  // Takes over the reference to value in every case: the new object gets it, or it is dropped
  // here. Null means that making the value failed, with the Python error already set, which lets
  // callers pass the result of a constructor call straight in.
  Filler &add(PyObject *value) {
    if (value == nullptr || !object_) {
      // Once set, the flag stays. After a null value next_ does not move, so later values land one
      // slot early, but done() never hands that object out.
      failed_ = true;
      Py_XDECREF(value);
      return *this;
    }
    // SetItem steals the reference, so there must be no decref after it. Slots are written once
    // each, from 0 upwards.
    PyStructSequence_SetItem(object_.get(), next_++, value);
    return *this;
  }
  Filler &u64(uint64_t value) { return add(PyLong_FromUnsignedLongLong(value)); }
  Filler &i32(int32_t value) { return add(PyLong_FromLong(value)); }
  // Any nonzero value becomes True, so a flag stored as a bit other than 1 still reads as a bool
  // in Python.
  Filler &flag(uint32_t value) { return add(PyBool_FromLong(value != 0)); }
  // Sets items 0 to 2, so it has to be the first call for a type whose TypeSpec::common is true.
  Filler &common(const mpafs_event &e) { return u64(e.offset).u64(e.length).i32(e.segment); }

  // Gives the caller the only reference, or null after a failure, when the half-filled object
  // stays with object_ and goes with it. Call it last and once: release() leaves object_ empty.
  PyObject *done() { return failed_ ? nullptr : object_.release(); }

 private:
  Ref object_;
  Py_ssize_t next_ = 0;
  bool failed_ = false;
};

// Bytes that are not valid UTF-8 become U+FFFD, so a garbled string in the input cannot make the
// whole event fail with a decoding error.
PyObject *text(const char *bytes, size_t size) {
  return PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(size), "replace");
}

// The encoder string is measured with strnlen, bounded by its array, so it may fill the array with
// no terminator; a shorter one ends at its first zero byte. The table of contents is copied out at
// its full size whether or not has_toc is set, so its length in Python does not vary.
PyObject *vbr_tag_object(const mpafs_event &e) {
  const mpafs_vbr_tag &t = e.u.vbr_tag;
  return Filler(vbr_tag_type)
      .common(e)
      .u64(t.kind)
      .flag(t.has_frames)
      .flag(t.has_bytes)
      .flag(t.has_toc)
      .u64(t.frames)
      .u64(t.bytes)
      .u64(t.quality)
      .flag(t.has_lame)
      .add(text(t.encoder, strnlen(t.encoder, sizeof t.encoder)))
      .u64(t.encoder_delay)
      .u64(t.encoder_padding)
      .u64(t.lame_crc)
      .u64(t.music_length)
      .u64(t.vbri_toc_entries)
      .add(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(t.toc), sizeof t.toc))
      .flag(t.audio_frame)
      .done();
}

// The values follow frame_fields one by one. A CRC result has three states and goes in as a
// number; protected_crc beside it is a plain yes or no.
PyObject *frame_object(const mpafs_event &e) {
  const mpafs_frame &f = e.u.frame;
  return Filler(frame_type)
      .common(e)
      .u64(f.index)
      .u64(f.first_sample)
      .i32(f.bit_rate)
      .i32(f.sample_rate)
      .i32(f.samples_per_frame)
      .i32(f.version)
      .i32(f.layer)
      .i32(f.channel_mode)
      .i32(f.channels)
      .flag(f.protected_crc)
      .u64(f.crc)
      .flag(f.padding)
      .flag(f.reserved_version)
      .flag(f.resync)
      .u64(f.header_length)
      .i32(f.main_data_begin)
      .done();
}

// Appends the twelve kTotalsFields at the filler's current position: items 3 to 14 of a
// SegmentEnd, after its common fields, but 0 to 11 of a Totals. It returns the same filler, so the
// caller can finish with done().
Filler &add_totals(Filler &filler, const mpafs_totals &t) {
  return filler.u64(t.audio_frames)
      .u64(t.raw_samples)
      .u64(t.samples)
      .u64(t.audio_bytes)
      .u64(t.junk_bytes)
      .u64(t.junk_ranges)
      .u64(t.resyncs)
      .u64(t.crc_mismatches)
      .i32(t.min_bit_rate)
      .i32(t.max_bit_rate)
      .flag(t.constant_bit_rate)
      .add(PyFloat_FromDouble(t.duration));
}

// Makes two objects, a Totals and the End that holds it. If the inner one fails, its done() gives
// null, which add() records as a failure of the outer one, so no End with a missing totals item
// comes out.
PyObject *end_object(const mpafs_event &e) {
  const mpafs_end &end = e.u.end;
  // A named variable, since add_totals takes the filler by reference and a temporary would not
  // bind to it.
  Filler totals(totals_type);
  return Filler(end_type)
      .common(e)
      .add(add_totals(totals, end.totals).done())
      .u64(end.input_bytes)
      .u64(end.frames)
      .u64(end.stream_bytes)
      .u64(end.id3v2_bytes)
      .u64(end.trailing_bytes)
      .u64(end.segments)
      .u64(end.encoder_delay)
      .u64(end.encoder_padding)
      .flag(end.gapless)
      .done();
}

// Handles the types with few fields, reached from the default of event_object. Each case reads
// only the union member that belongs to its event type.
PyObject *small_event_object(const mpafs_event &e) {
  switch (e.type) {
    case MPAFS_EVENT_ID3V2: {
      const mpafs_id3v2 &t = e.u.id3v2;
      return Filler(id3v2_type)
          .common(e)
          .u64(t.version)
          .u64(t.flags)
          .flag(t.footer)
          .flag(t.truncated)
          .flag(t.bad_size)
          .u64(t.stated_length)
          .done();
    }
    case MPAFS_EVENT_SEGMENT: {
      const mpafs_segment &s = e.u.segment;
      return Filler(segment_type)
          .common(e)
          .i32(s.version)
          .i32(s.layer)
          .i32(s.sample_rate)
          .i32(s.channels)
          .i32(s.channel_mode)
          .i32(s.samples_per_frame)
          .u64(s.first_sample)
          .i32(s.free_bit_rate)
          .i32(s.free_frame_length)
          .done();
    }
    case MPAFS_EVENT_JUNK: {
      const mpafs_junk &j = e.u.junk;
      return Filler(junk_type)
          .common(e)
          .u64(j.kind)
          .flag(j.after_audio)
          .flag(j.trailing)
          .i32(j.free_bit_rate)
          .i32(j.free_frame_length)
          .done();
    }
    case MPAFS_EVENT_TRUNCATED:
      return Filler(truncated_type).common(e).u64(e.u.truncated.header_length).done();
    case MPAFS_EVENT_TRAILING_TAG:
      return Filler(trailing_tag_type).common(e).u64(e.u.trailing_tag.kind).done();
    case MPAFS_EVENT_SEEK_POINT:
      return Filler(seek_point_type)
          .common(e)
          .u64(e.u.seek_point.entry)
          .u64(e.u.seek_point.frame)
          .done();
    // None, not an error: events_next takes it as the sign to skip the event and ask for the next.
    default:
      Py_RETURN_NONE;
  }
}

// --- mpaframe.Reader -------------------------------------------------------

struct ReaderObject {
  // Allocated as 64-bit words, which gives the reader's state 8-byte alignment. The object owns it
  // from reader_new to reader_dealloc, and a second __init__ uses it again.
  PyObject_HEAD uint64_t *block;  // the reader's memory, mpafs_reader_size() bytes
  mpafs_reader *reader;           // in block; null until __init__ succeeds
  Py_buffer chunk;                // the chunk the reader reads in place, while holding
  // Nonzero while chunk is a live buffer export that still has to be released.
  int holding;
};

// The events of one feed() or end(): taken from the reader as they are
// asked for, until it needs input again or is done.
struct EventsObject {
  // Holds no events itself, only the way to the reader. Because of the reference, the reader and
  // its chunk stay alive while an iterator does, even after the caller drops the Reader.
  PyObject_HEAD ReaderObject *owner;  // a reference
  // Set when the reader wants input, is done or fails; from then on the iterator stays exhausted,
  // even if a later feed() gives the reader more.
  int finished;
};

PyTypeObject *reader_type = nullptr;
PyTypeObject *events_type = nullptr;

// Can be called whether or not a chunk is held. Clearing the flag keeps a second call from
// releasing the same buffer twice.
void release_chunk(ReaderObject *self) {
  if (self->holding) PyBuffer_Release(&self->chunk);
  self->holding = 0;
}

PyObject *reader_new(PyTypeObject *type, PyObject * /*args*/, PyObject * /*kwargs*/) {
  // tp_alloc zeroes the object, so reader is null and holding is 0 from the start. reader_ready
  // relies on that, and so does reader_dealloc when the next allocation fails.
  auto *self = reinterpret_cast<ReaderObject *>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  // The size is rounded up to whole words: 100 bytes would take (100 + 7) / 8 = 13 words, or 104
  // bytes.
  self->block = static_cast<uint64_t *>(PyMem_Calloc((mpafs_reader_size() + 7) / 8, 8));
  if (self->block == nullptr) {
    // Runs reader_dealloc on the half-made object: no chunk is held, and PyMem_Free takes a null
    // block.
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return reinterpret_cast<PyObject *>(self);
}

int reader_init(PyObject *object, PyObject *args, PyObject *kwargs) {
  auto *self = reinterpret_cast<ReaderObject *>(object);
  static const char *keywords[] = {nullptr};
  // The empty keyword list and the format with nothing before the colon make any argument a
  // TypeError that names Reader.
  if (PyArg_ParseTupleAndKeywords(args, kwargs, ":Reader", const_cast<char **>(keywords)) == 0) {
    return -1;
  }
  // Python lets __init__ be called again on a live object. The chunk of the earlier run is let go
  // first, since the reader is about to start anew and will not read it.
  release_chunk(self);
  // Cleared before the set-up, so that after a failed one reader_ready refuses further calls
  // instead of using the earlier state.
  self->reader = nullptr;
  const int32_t result = mpafs_reader_init(self->block, mpafs_reader_size(), 0, &self->reader);
  if (result != MPAFS_OK) {
    raise_error(result);
    return -1;
  }
  return 0;
}

void reader_dealloc(PyObject *object) {
  auto *self = reinterpret_cast<ReaderObject *>(object);
  release_chunk(self);
  PyMem_Free(self->block);
  // The type is fetched before tp_free, as the object cannot be read afterwards. An instance of a
  // type made with PyType_FromSpec holds a reference to that type, which is given back last.
  PyTypeObject *type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);
}

// Catches an object made by Reader.__new__ alone or one whose __init__ failed; the methods return
// null at once with this error set.
bool reader_ready(ReaderObject *self) {
  if (self->reader != nullptr) return true;
  PyErr_SetString(PyExc_RuntimeError, "the Reader was not set up (its __init__ did not run)");
  return false;
}

// PyObject_New does not clear the memory past the object header, so both fields have to be set
// here before the object is seen by anyone, its deallocator included.
PyObject *events_for(ReaderObject *self) {
  auto *events = PyObject_New(EventsObject, events_type);
  if (events == nullptr) return nullptr;
  Py_INCREF(self);
  events->owner = self;
  events->finished = 0;
  return reinterpret_cast<PyObject *>(events);
}

PyObject *reader_feed(PyObject *object, PyObject *chunk) {
  auto *self = reinterpret_cast<ReaderObject *>(object);
  if (!reader_ready(self)) return nullptr;
  Py_buffer view;
  // PyBUF_SIMPLE asks for one contiguous run of bytes, so bytes, bytearray and plain memoryviews
  // pass, and an object without a buffer fails with Python's own error. The export also pins the
  // memory, which the reader goes on using after this call.
  if (PyObject_GetBuffer(chunk, &view, PyBUF_SIMPLE) != 0) return nullptr;
  const int32_t result = mpafs_reader_input(self->reader, static_cast<const uint8_t *>(view.buf),
                                            static_cast<size_t>(view.len));
  // A refused chunk is released at once and self->chunk is left alone, because the reader may
  // still be working through the earlier one.
  if (result < 0) {
    PyBuffer_Release(&view);
    return raise_error(result);
  }
  // Accepted only after NEED_INPUT (or before the first event), when the
  // reader no longer reads the chunk before: none is held by then.
  release_chunk(self);
  // The buffer export moves into the object; view must not be released as well. It ends in
  // events_next, in the next accepted feed(), in a new __init__ or with the Reader.
  self->chunk = view;
  self->holding = 1;
  return events_for(self);
}

// Hands in no bytes, so no chunk changes hands; what the reader held back comes out through the
// returned iterator.
PyObject *reader_end(PyObject *object, PyObject * /*unused*/) {
  auto *self = reinterpret_cast<ReaderObject *>(object);
  if (!reader_ready(self)) return nullptr;
  const int32_t result = mpafs_reader_end_input(self->reader);
  if (result < 0) return raise_error(result);
  return events_for(self);
}

PyObject *reader_seek_to(PyObject *object, PyObject *argument) {
  auto *self = reinterpret_cast<ReaderObject *>(object);
  if (!reader_ready(self)) return nullptr;
  const unsigned long long sample = PyLong_AsUnsignedLongLong(argument);
  // The conversion returns the largest 64-bit value on failure, which is also a legal argument:
  // 18446744073709551615 passes through, while -1 gives the same bits with an OverflowError set.
  // Only PyErr_Occurred tells them apart.
  if (sample == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  const int32_t result = mpafs_reader_seek_to(self->reader, sample);
  if (result < 0) return raise_error(result);
  Py_RETURN_NONE;
}

// Answers directly, without an event, and takes no input. The sample is checked for conversion
// errors in the same way as in reader_seek_to.
PyObject *reader_approximate_seek(PyObject *object, PyObject *argument) {
  auto *self = reinterpret_cast<ReaderObject *>(object);
  if (!reader_ready(self)) return nullptr;
  const unsigned long long sample = PyLong_AsUnsignedLongLong(argument);
  if (sample == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  uint64_t offset = 0;
  uint32_t method = 0;
  const int32_t result = mpafs_reader_approximate_seek(self->reader, sample, &offset, &method);
  if (result < 0) return raise_error(result);
  // K takes exactly an unsigned long long, hence the cast: a variadic call does not convert the
  // argument. The method's name is copied into a new string.
  return Py_BuildValue("(Ks)", static_cast<unsigned long long>(offset),
                       tool::approximate_method_name(method));
}

// METH_O passes the one argument as it is, with no tuple to parse; METH_NOARGS passes null as the
// second parameter, which reader_end leaves unnamed.
PyMethodDef reader_methods[] = {
    {"feed", reader_feed, METH_O,
     "feed(chunk) -> iterator of events\n\n"
     "Hands the reader the next bytes of the input (any bytes-like object, at least one\n"
     "byte) and gives the events they complete. The reader reads the chunk in place, so\n"
     "it keeps it (and a bytearray cannot be resized) until the events are all taken.\n"
     "Take them all before the next feed() or end(): until then the reader has unread\n"
     "input, and another call raises mpaframe.Error (MPAFS_E_STATE)."},
    {"end", reader_end, METH_NOARGS,
     "end() -> iterator of events\n\n"
     "Says the input is over: gives the last events, then End. Until it is called the\n"
     "last frames stay undecided."},
    {"seek_to", reader_seek_to, METH_O,
     "seek_to(sample)\n\n"
     "Asks for the exact seek to a gapless sample, answered by a Seek event in this pass.\n"
     "Call it when the first Segment event comes, before the first Frame."},
    {"approximate_seek", reader_approximate_seek, METH_O,
     "approximate_seek(sample) -> (offset, method)\n\n"
     "Where to start reading for a sample without a full pass: from the VBR tag's table\n"
     "('xing-toc', 'vbri-toc') or the bit rate ('cbr', 'average'). Needs the first\n"
     "frame read."},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot reader_slots[] = {
    {Py_tp_doc,
     const_cast<char *>("Reader()\n\n"
                        "The push reader, for a stream that arrives in pieces:\n\n"
                        "    reader = mpaframe.Reader()\n"
                        "    for chunk in chunks:\n"
                        "        for event in reader.feed(chunk):\n"
                        "            ...\n"
                        "    for event in reader.end():\n"
                        "        ...\n\n"
                        "Events are Id3v2, VbrTag, Segment, Frame, Junk, Truncated, TrailingTag,\n"
                        "SegmentEnd, SeekPoint, Seek and End. They do not depend on how the input\n"
                        "is cut into chunks. One reader serves one stream, one thread at a time.")},
    {Py_tp_new, reinterpret_cast<void *>(reader_new)},
    {Py_tp_init, reinterpret_cast<void *>(reader_init)},
    {Py_tp_dealloc, reinterpret_cast<void *>(reader_dealloc)},
    {Py_tp_methods, reader_methods},
    {0, nullptr}};

// Without Py_TPFLAGS_BASETYPE Python code cannot derive from Reader, so the methods meet only
// objects laid out by reader_new.
PyType_Spec reader_spec = {"mpaframe.Reader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT,
                           reader_slots};

// One step of the iteration. It loops only past events that event_object answers with None, so
// each call returns an event, ends the iteration or raises.
PyObject *events_next(PyObject *object) {
  auto *self = reinterpret_cast<EventsObject *>(object);
  ReaderObject *owner = self->owner;
  while (self->finished == 0) {
    mpafs_event event;
    const int32_t got = mpafs_reader_next(owner->reader, &event);
    if (got == MPAFS_EVENT) {
      PyObject *made = event_object(event);
      // Null passes this test too and is returned as it is: the object could not be made, and the
      // Python error set for it goes to the caller.
      if (made != Py_None) return made;
      Py_DECREF(made);  // a type this package does not know: passed over
      continue;
    }
    // Set before the result is looked at, so that after an error too the next call ends the
    // iteration and does not ask the reader again.
    self->finished = 1;
    // NEED_INPUT: every byte of the chunk is used; DONE: none will be.
    if (got == MPAFS_NEED_INPUT || got == MPAFS_DONE) release_chunk(owner);
    // The chunk is not released on an error; it stays held until a later feed() is accepted,
    // __init__ runs again or the Reader goes.
    if (got < 0) return raise_error(got);
  }
  // Null with no Python error set is how tp_iternext says StopIteration.
  return nullptr;
}

void events_dealloc(PyObject *object) {
  auto *self = reinterpret_cast<EventsObject *>(object);
  // May drop the last reference to the Reader and so run reader_dealloc, which releases a chunk
  // still held when the loop was left early.
  Py_XDECREF(self->owner);
  PyTypeObject *type = Py_TYPE(object);
  // The counterpart of the PyObject_New in events_for; the type's reference is dropped after it,
  // as in reader_dealloc.
  PyObject_Free(object);
  Py_DECREF(type);
}

PyType_Slot events_slots[] = {
    {Py_tp_doc, const_cast<char *>("The events of one Reader.feed() or Reader.end().")},
    {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(events_next)},
    {Py_tp_dealloc, reinterpret_cast<void *>(events_dealloc)},
    {0, nullptr}};

// Has no Py_tp_new of its own; instances come from events_for, which is what gives them an owner.
PyType_Spec events_spec = {"mpaframe._mpaframe.Events", sizeof(EventsObject), 0, Py_TPFLAGS_DEFAULT,
                           events_slots};

bool add_type(PyObject *module, const char *name, PyTypeObject *type) {
  // PyModule_AddObject takes over a reference, but only when it succeeds. The extra one is made
  // for it and taken back by hand on failure, so the caller's static pointer keeps its own either
  // way.
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject *>(type)) != 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

}  // namespace

// Picks the maker by the event's type. The type decides which member of the union is valid, so it
// is tested before anything in event.u is read.
PyObject *event_object(const mpafs_event &event) {
  switch (event.type) {
    case MPAFS_EVENT_VBR_TAG:
      return vbr_tag_object(event);
    case MPAFS_EVENT_FRAME:
      return frame_object(event);
    case MPAFS_EVENT_SEGMENT_END: {
      // A named filler again: common() returns a reference to it, which add_totals goes on with,
      // and it has to live until done().
      Filler filler(segment_end_type);
      return add_totals(filler.common(event), event.u.segment_end).done();
    }
    case MPAFS_EVENT_SEEK:
      return seek_object(event);
    case MPAFS_EVENT_END:
      return end_object(event);
    default:
      return small_event_object(event);
  }
}

// Does not start with common(): the offset here is the seek's own, where decoding begins, and the
// event's segment and length come last, among the fields outside the tuple.
PyObject *seek_object(const mpafs_event &event) {
  const mpafs_seek &s = event.u.seek;
  return Filler(seek_type)
      .u64(s.sample)
      .u64(s.offset)
      .u64(s.discard_samples)
      .u64(s.frame)
      .u64(s.preroll_frames)
      .i32(s.result)
      .i32(event.segment)
      .u64(event.length)
      .done();
}

PyObject *index_info_object(const mpafs_index_info &info) {
  return Filler(index_info_type)
      .u64(info.input_bytes)
      .u64(info.first_frame)
      .u64(info.audio_frames)
      .u64(info.samples)
      .u64(info.entries)
      .i32(info.version)
      .i32(info.layer)
      .i32(info.sample_rate)
      .i32(info.samples_per_frame)
      .u64(info.frames_per_entry)
      .u64(info.encoder_delay)
      .flag(info.gapless)
      .u64(info.segments)
      .u64(info.last_segment)
      .done();
}

// Stops at the first failure and returns false with the Python error set, as the module's init
// function expects; types made up to then stay in their pointers.
bool add_event_types(PyObject *module) {
  for (const TypeSpec &event_type : kTypes) {
    // The type copies what it needs of the fields, and their names are static.
    std::vector<PyStructSequence_Field> fields =
        fields_of(event_type.common, event_type.own, event_type.totals);
    // Less the terminator: for Id3v2 the vector has 10 elements and the count is 9. Counting the
    // terminator would ask for a field without a name.
    const int count = static_cast<int>(fields.size()) - 1;
    PyStructSequence_Desc desc = {event_type.name, event_type.doc, fields.data(),
                                  event_type.visible != 0 ? event_type.visible : count};
    *event_type.type = PyStructSequence_NewType(&desc);
    if (*event_type.type == nullptr) return false;
    // Skips past the dot, so "mpaframe.Id3v2" is added to the module as Id3v2, while the type
    // keeps the full name.
    if (!add_type(module, strchr(event_type.name, '.') + 1, *event_type.type)) return false;
  }
  reader_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&reader_spec));
  if (reader_type == nullptr || !add_type(module, "Reader", reader_type)) return false;
  // Needed before the first feed() or end(), since events_for allocates from this type.
  events_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&events_spec));
  return events_type != nullptr && add_type(module, "Events", events_type);
}

}  // namespace mpaframe::python
