// mpaframe._mpaframe: the walks behind the Python package. The facts of a
// stream are the tool's own: its pass over the reader's events
// (tools/analyse.cpp) makes the summary, its JSON writer (tools/render.cpp)
// the object, here turned into Python objects; the seeks and the index are
// the stream reader's calls. Each walk runs with the GIL let go.
#include <errno.h>
#include <math.h>

#include <new>

#include "analyse.h"
#include "check.h"
#include "events.h"
#include "reader_feed.h"
#include "render.h"
#include "support.h"

#ifndef MPAFRAME_VERSION
#error "the build defines MPAFRAME_VERSION"
#endif

namespace mpaframe::python {

namespace {

// Reads of the tool's default window; a seek from an index reads less at a
// time, since it needs at most 64 KiB of the stream.
constexpr size_t kReadSize = tool::kDefaultWindow;
constexpr size_t kIndexSeekReadSize = 4096;

// One frame as frames() gives it: the fields of --frames, -1 where the
// JSON has null (the tag frame's index; no bit rate).
struct FrameRecord {
  int64_t index;
  int64_t offset;
  int64_t length;   // by its header
  int64_t present;  // bytes of it in the input
  int32_t bit_rate;
  int32_t sample_rate;
  int32_t segment;
  uint8_t vbr_tag;
  uint8_t truncated;
  uint8_t reserved[2];
};
static_assert(sizeof(FrameRecord) == 48, "FrameRecord is 48 bytes, as _FRAME_RECORD says");

FrameRecord record_of(const tool::FrameLine &line) {
  FrameRecord record{};
  record.index = line.vbr_tag ? -1 : static_cast<int64_t>(line.index);
  record.offset = static_cast<int64_t>(line.offset);
  record.length = static_cast<int64_t>(line.header_length);
  record.present = static_cast<int64_t>(line.length);
  record.bit_rate = line.bit_rate > 0 ? line.bit_rate : -1;
  record.sample_rate = line.sample_rate;
  record.segment = line.segment;
  record.vbr_tag = line.vbr_tag ? 1 : 0;
  record.truncated = line.truncated ? 1 : 0;
  return record;
}

// A new reference to None (Py_NewRef is Python 3.10's).
PyObject *none() {
  Py_INCREF(Py_None);
  return Py_None;
}

PyObject *text_object(const std::string &text) {
  // As the tool's JSON writer: bytes that are not UTF-8 become U+FFFD.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// The tool's JSON values as Python objects. Recursive, as the JSON is: its
// depth is the tool's layout's, three at most.
PyObject *json_object(const tool::Json &value);  // NOLINT(misc-no-recursion)

PyObject *json_array(const tool::Json &value) {  // NOLINT(misc-no-recursion)
  Ref list(PyList_New(static_cast<Py_ssize_t>(value.size())));
  if (!list) return nullptr;
  Py_ssize_t at = 0;
  for (const tool::Json &item : value) {
    PyObject *made = json_object(item);
    if (made == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), at++, made);
  }
  return list.release();
}

PyObject *json_dict(const tool::Json &value, PyObject *into) {  // NOLINT(misc-no-recursion)
  for (const auto &item : value.items()) {
    Ref made(json_object(item.value()));
    if (!made || PyDict_SetItemString(into, item.key().c_str(), made.get()) != 0) return nullptr;
  }
  return into;
}

PyObject *json_object(const tool::Json &value) {  // NOLINT(misc-no-recursion)
  using Type = tool::Json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return PyBool_FromLong(value.get<bool>() ? 1 : 0);
    case Type::number_integer:
      return PyLong_FromLongLong(value.get<int64_t>());
    case Type::number_unsigned:
      return PyLong_FromUnsignedLongLong(value.get<uint64_t>());
    case Type::number_float:
      return PyFloat_FromDouble(value.get<double>());
    case Type::string:
      return text_object(value.get_ref<const std::string &>());
    case Type::array:
      return json_array(value);
    case Type::object: {
      Ref dict(PyDict_New());
      if (!dict || json_dict(value, dict.get()) == nullptr) return nullptr;
      return dict.release();
    }
    default:
      Py_RETURN_NONE;
  }
}

bool set_item(PyObject *dict, const char *key, PyObject *value) {
  if (value == nullptr) return false;
  const int set = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return set == 0;
}

// The tool's object for a file less "file": "schema", "error" and the
// summary's fields; or, for a file that could not be read, the first two.
PyObject *facts_object(const tool::Analysis *analysis, const std::string &error) {
  Ref dict(PyDict_New());
  if (!dict || !set_item(dict.get(), "schema", PyLong_FromLong(tool::kJsonSchema))) return nullptr;
  PyObject *error_value = error.empty() ? none() : text_object(error);
  if (!set_item(dict.get(), "error", error_value)) return nullptr;
  if (analysis == nullptr) return dict.release();
  try {
    const tool::Json summary = tool::summary_json(analysis->summary);
    if (json_dict(summary, dict.get()) == nullptr) return nullptr;
  } catch (const std::bad_alloc &) {
    return PyErr_NoMemory();
  }
  return dict.release();
}

// The chunk source of the tool's pass, over one of ours.
tool::ChunkSource chunks_of(Source *source) {
  return [source](const uint8_t **data) { return source->next(data); };
}

struct Walked {
  tool::Analysis analysis;
  bool opened = false;
  bool out_of_memory = false;
};

Walked walk(Source *source, const tool::FrameListener &on_frame) {
  Walked walked;
  Unlocked unlocked;
  source->let_go(&unlocked);
  try {
    walked.opened = source->open();
    if (walked.opened) {
      walked.analysis = tool::analyse_chunks(chunks_of(source), tool::Settings(), on_frame);
    }
  } catch (const std::bad_alloc &) {
    walked.out_of_memory = true;
  }
  return walked;
}

// analyse(kind, source, frames, scan) -> (facts, frames or None)
PyObject *analyse(PyObject * /*module*/, PyObject *args) {
  int kind = 0;
  PyObject *object = nullptr;
  int want_frames = 0;
  int for_scan = 0;
  if (PyArg_ParseTuple(args, "iOpp:analyse", &kind, &object, &want_frames, &for_scan) == 0) {
    return nullptr;
  }
  std::unique_ptr<Source> source = make_source(kind, object, kReadSize);
  if (!source) return nullptr;
  std::vector<FrameRecord> frames;
  tool::FrameListener on_frame;
  if (want_frames) {
    on_frame = [&frames](const tool::FrameLine &line) { frames.push_back(record_of(line)); };
  }
  Walked walked = walk(source.get(), on_frame);
  if (walked.out_of_memory) {
    // As the tool has it: the file's failure, not the run's.
    if (!for_scan) return PyErr_NoMemory();
    walked.analysis = tool::Analysis();
    walked.analysis.read_errno = ENOMEM;
  }
  if (!walked.opened || walked.analysis.read_errno != 0) {
    if (source->python_failed()) return nullptr;
    if (!for_scan) return raise_source_error(*source, walked.analysis.read_errno);
    const std::string error =
        walked.opened ? tool::unusable_error(walked.analysis) : source->open_error();
    return Py_BuildValue("(NO)", facts_object(nullptr, error), Py_None);
  }
  Ref facts(facts_object(&walked.analysis, source->no_audio_error(walked.analysis.summary)));
  if (!facts) return nullptr;
  Ref frame_bytes;
  if (want_frames) {
    frame_bytes.reset(PyByteArray_FromStringAndSize(
        reinterpret_cast<const char *>(frames.data()),
        static_cast<Py_ssize_t>(frames.size() * sizeof(FrameRecord))));
    if (!frame_bytes) return nullptr;
  } else {
    frame_bytes.reset(none());
  }
  return PyTuple_Pack(2, facts.get(), frame_bytes.get());
}

// The sample a time stands for at rate, as the tool's --seek has it; false
// when it lies beyond any stream.
bool sample_at(double seconds, int32_t rate, uint64_t *sample) {
  const double exact = seconds * rate;
  if (!(exact >= 0.0 && exact < 9.2e18)) return false;
  *sample = static_cast<uint64_t>(llround(exact));
  return true;
}

// A seek's target: a time, or a sample.
struct Target {
  bool by_seconds = false;
  double seconds = 0.0;
  uint64_t sample = 0;

  bool parse(PyObject *value, int seconds_given) {
    by_seconds = seconds_given != 0;
    if (by_seconds) {
      seconds = PyFloat_AsDouble(value);
      return !(seconds == -1.0 && PyErr_Occurred());
    }
    sample = PyLong_AsUnsignedLongLong(value);
    return !(sample == static_cast<uint64_t>(-1) && PyErr_Occurred());
  }
  bool at_rate(int32_t rate, uint64_t *out) const {
    if (!by_seconds) *out = sample;
    return !by_seconds || sample_at(seconds, rate, out);
  }
};

// What a seek's walk ended with.
struct SeekOutcome {
  bool opened = false;
  bool out_of_memory = false;
  int read_errno = 0;
  int32_t error = 0;  // a reader's result, or MPAFS_E_PAST_END
  bool answered = false;
  mpafs_event answer{};
};

PyObject *seek_result(const Source &source, const SeekOutcome &outcome) {
  if (outcome.out_of_memory) return PyErr_NoMemory();
  if (!outcome.opened || outcome.read_errno != 0) {
    return raise_source_error(source, outcome.read_errno);
  }
  if (outcome.error != 0) return raise_error(outcome.error);
  // No answer: no audio frame, so no sample to seek to.
  if (!outcome.answered) return raise_error(MPAFS_E_PAST_END);
  if (outcome.answer.u.seek.result != 0) return raise_error(outcome.answer.u.seek.result);
  return seek_object(outcome.answer);
}

// The exact seek in a pass, asked when the first segment's rate is known
// and answered by its SEEK event; the walk stops there.
void seek_in_pass(Source *source, const Target &target, SeekOutcome *outcome) {
  Unlocked unlocked;
  source->let_go(&unlocked);
  try {
    outcome->opened = source->open();
    if (!outcome->opened) return;
    std::unique_ptr<uint64_t[]> block = tool::reader_block();
    mpafs_reader *reader = nullptr;
    outcome->error = mpafs_reader_init(block.get(), mpafs_reader_size(), 0, &reader);
    if (outcome->error != MPAFS_OK) return;
    bool asked = false;
    outcome->read_errno = drive(reader, source, [&](const mpafs_event &e) {
      if (e.type == MPAFS_EVENT_SEGMENT && !asked) {
        asked = true;
        uint64_t sample = 0;
        outcome->error = target.at_rate(e.u.segment.sample_rate, &sample)
                             ? mpafs_reader_seek_to(reader, sample)
                             : MPAFS_E_PAST_END;
        return outcome->error == MPAFS_OK;
      }
      if (e.type != MPAFS_EVENT_SEEK) return true;
      outcome->answer = e;
      outcome->answered = true;
      return false;
    });
  } catch (const std::bad_alloc &) {
    outcome->out_of_memory = true;
  }
}

// seek(kind, source, target, by_seconds) -> Seek
PyObject *seek(PyObject * /*module*/, PyObject *args) {
  int kind = 0;
  PyObject *object = nullptr;
  PyObject *value = nullptr;
  int by_seconds = 0;
  if (PyArg_ParseTuple(args, "iOOp:seek", &kind, &object, &value, &by_seconds) == 0) {
    return nullptr;
  }
  Target target;
  if (!target.parse(value, by_seconds)) return nullptr;
  std::unique_ptr<Source> source = make_source(kind, object, kReadSize);
  if (!source) return nullptr;
  SeekOutcome outcome;
  seek_in_pass(source.get(), target, &outcome);
  return seek_result(*source, outcome);
}

// A loaded index: its facts and entries.
struct LoadedIndex {
  mpafs_index_info info{};
  std::vector<uint64_t> entries;
};

bool load_index(PyObject *data, LoadedIndex *index) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) return false;
  const auto *bytes = static_cast<const uint8_t *>(view.buf);
  const size_t size = static_cast<size_t>(view.len);
  int32_t result = mpafs_index_load(bytes, size, &index->info, nullptr, 0);
  if (result == MPAFS_OK) {
    try {
      index->entries.resize(index->info.entries);
    } catch (const std::bad_alloc &) {
      PyBuffer_Release(&view);
      PyErr_NoMemory();
      return false;
    }
    result =
        mpafs_index_load(bytes, size, &index->info, index->entries.data(), index->entries.size());
  }
  PyBuffer_Release(&view);
  if (result != MPAFS_OK) raise_error(result);
  return result == MPAFS_OK;
}

// index_info(data) -> IndexInfo, the saved index checked whole.
PyObject *index_info(PyObject * /*module*/, PyObject *data) {
  LoadedIndex index;
  if (!load_index(data, &index)) return nullptr;
  return index_info_object(index.info);
}

// index_peek(head) -> the bytes of the whole saved index its head tells.
PyObject *index_peek(PyObject * /*module*/, PyObject *data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) return nullptr;
  uint64_t saved = 0;
  const int32_t result = mpafs_index_peek(static_cast<const uint8_t *>(view.buf),
                                          static_cast<size_t>(view.len), &saved);
  PyBuffer_Release(&view);
  if (result != MPAFS_OK) return raise_error(result);
  return PyLong_FromUnsignedLongLong(saved);
}

// index_build(kind, source) -> bytes of the saved index
PyObject *index_build(PyObject * /*module*/, PyObject *args) {
  int kind = 0;
  PyObject *object = nullptr;
  if (PyArg_ParseTuple(args, "iO:index_build", &kind, &object) == 0) return nullptr;
  std::unique_ptr<Source> source = make_source(kind, object, kReadSize);
  if (!source) return nullptr;
  SeekOutcome outcome;  // only opened, read_errno, error and memory are used
  std::vector<uint8_t> saved;
  {
    Unlocked unlocked;
    source->let_go(&unlocked);
    try {
      outcome.opened = source->open();
      std::unique_ptr<uint64_t[]> block = tool::reader_block();
      mpafs_reader *reader = nullptr;
      if (outcome.opened) {
        outcome.error =
            mpafs_reader_init(block.get(), mpafs_reader_size(), MPAFS_FLAG_INDEX, &reader);
      }
      std::vector<uint64_t> entries;
      if (outcome.opened && outcome.error == MPAFS_OK) {
        outcome.read_errno = drive(reader, source.get(), [&entries](const mpafs_event &e) {
          if (e.type == MPAFS_EVENT_SEEK_POINT) entries.push_back(e.u.seek_point.entry);
          return true;
        });
      }
      mpafs_index_info info;
      if (reader != nullptr && outcome.read_errno == 0) {
        outcome.error = mpafs_reader_index_info(reader, &info);
        // As the tool: no index of an input without an audio frame.
        if (outcome.error == MPAFS_OK && info.audio_frames == 0) outcome.error = MPAFS_E_STATE;
      }
      if (reader != nullptr && outcome.read_errno == 0 && outcome.error == MPAFS_OK) {
        saved.resize(mpafs_index_saved_size(entries.size()));
        outcome.error =
            mpafs_index_save(&info, entries.data(), entries.size(), saved.data(), saved.size());
      }
    } catch (const std::bad_alloc &) {
      outcome.out_of_memory = true;
    }
  }
  if (outcome.out_of_memory) return PyErr_NoMemory();
  if (!outcome.opened || outcome.read_errno != 0) {
    return raise_source_error(*source, outcome.read_errno);
  }
  if (outcome.error != MPAFS_OK) return raise_error(outcome.error);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(saved.data()),
                                   static_cast<Py_ssize_t>(saved.size()));
}

// The exact seek from an index: the reader says where to read from, and
// answers from at most 64 KiB of the stream there.
void seek_from_index(Source *source, const LoadedIndex &index, uint64_t sample,
                     SeekOutcome *outcome) {
  Unlocked unlocked;
  source->let_go(&unlocked);
  try {
    outcome->opened = source->open();
    if (!outcome->opened) return;
    // An input of another length is not the one indexed, as its bytes
    // would show.
    uint64_t input_bytes = 0;
    if (source->length(&input_bytes) && input_bytes != index.info.input_bytes) {
      outcome->error = MPAFS_E_INDEX_MISMATCH;
      return;
    }
    std::unique_ptr<uint64_t[]> block = tool::reader_block();
    mpafs_reader *reader = nullptr;
    uint64_t read_from = 0;
    outcome->error =
        mpafs_reader_init_seek(block.get(), mpafs_reader_size(), &index.info, index.entries.data(),
                               index.entries.size(), sample, &reader, &read_from);
    if (outcome->error != MPAFS_OK) return;
    if (!source->skip_to(read_from)) {
      outcome->read_errno = errno != 0 ? errno : EIO;
      return;
    }
    outcome->read_errno = drive(reader, source, [outcome](const mpafs_event &e) {
      if (e.type != MPAFS_EVENT_SEEK) return true;
      outcome->answer = e;
      outcome->answered = true;
      return false;
    });
    // The reader answers every seek it was set up for, with
    // MPAFS_E_INDEX_MISMATCH when the bytes are not those indexed.
    if (!outcome->answered && outcome->read_errno == 0) outcome->error = MPAFS_E_INDEX_MISMATCH;
  } catch (const std::bad_alloc &) {
    outcome->out_of_memory = true;
  }
}

// index_seek(kind, source, index_bytes, target, by_seconds) -> Seek
PyObject *index_seek(PyObject * /*module*/, PyObject *args) {
  int kind = 0;
  PyObject *object = nullptr;
  PyObject *data = nullptr;
  PyObject *value = nullptr;
  int by_seconds = 0;
  if (PyArg_ParseTuple(args, "iOOOp:index_seek", &kind, &object, &data, &value, &by_seconds) == 0) {
    return nullptr;
  }
  Target target;
  if (!target.parse(value, by_seconds)) return nullptr;
  LoadedIndex index;
  if (!load_index(data, &index)) return nullptr;
  uint64_t sample = 0;
  if (!target.at_rate(index.info.sample_rate, &sample)) return raise_error(MPAFS_E_PAST_END);
  std::unique_ptr<Source> source = make_source(kind, object, kIndexSeekReadSize);
  if (!source) return nullptr;
  SeekOutcome outcome;
  seek_from_index(source.get(), index, sample, &outcome);
  return seek_result(*source, outcome);
}

PyObject *result_text(PyObject * /*module*/, PyObject *argument) {
  const long code = PyLong_AsLong(argument);
  if (code == -1 && PyErr_Occurred()) return nullptr;
  if (code < INT32_MIN || code > INT32_MAX) return PyUnicode_FromString("unknown result");
  return PyUnicode_FromString(mpafs_result_text(static_cast<int32_t>(code)));
}

PyMethodDef functions[] = {
    {"analyse", analyse, METH_VARARGS,
     "analyse(kind, source, frames, scan) -> (facts, frame records or None)"},
    {"seek", seek, METH_VARARGS, "seek(kind, source, target, by_seconds) -> Seek"},
    {"index_build", index_build, METH_VARARGS, "index_build(kind, source) -> saved index bytes"},
    {"index_info", index_info, METH_O, "index_info(data) -> IndexInfo, the index checked whole"},
    {"index_peek", index_peek, METH_O, "index_peek(head) -> bytes of the whole saved index"},
    {"index_seek", index_seek, METH_VARARGS,
     "index_seek(kind, source, index, target, by_seconds) -> Seek"},
    {"result_text", result_text, METH_O, "result_text(code) -> the reader's text for a result"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT,
                          "mpaframe._mpaframe",
                          "The C side of the mpaframe package; use the mpaframe package.",
                          -1,
                          functions,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

struct Constant {
  const char *name;
  long value;
};

const Constant kConstants[] = {
    {"OK", MPAFS_OK},
    {"EVENT", MPAFS_EVENT},
    {"DONE", MPAFS_DONE},
    {"NEED_INPUT", MPAFS_NEED_INPUT},
    {"E_ARGUMENT", MPAFS_E_ARGUMENT},
    {"E_MEMORY", MPAFS_E_MEMORY},
    {"E_STATE", MPAFS_E_STATE},
    {"E_INDEX_FORMAT", MPAFS_E_INDEX_FORMAT},
    {"E_INDEX_DAMAGED", MPAFS_E_INDEX_DAMAGED},
    {"E_PAST_END", MPAFS_E_PAST_END},
    {"E_VERSION", MPAFS_E_VERSION},
    {"E_EMPTY_INPUT", MPAFS_E_EMPTY_INPUT},
    {"E_INDEX_VERSION", MPAFS_E_INDEX_VERSION},
    {"E_INDEX_MISMATCH", MPAFS_E_INDEX_MISMATCH},
    {"INDEX_HEAD_BYTES", MPAFS_INDEX_HEAD_BYTES},
    {"STEREO", MPAFS_STEREO},
    {"JOINT_STEREO", MPAFS_JOINT_STEREO},
    {"DUAL_CHANNEL", MPAFS_DUAL_CHANNEL},
    {"SINGLE_CHANNEL", MPAFS_SINGLE_CHANNEL},
    {"CRC_NONE", MPAFS_CRC_NONE},
    {"CRC_OK", MPAFS_CRC_OK},
    {"CRC_MISMATCH", MPAFS_CRC_MISMATCH},
    {"TAG_XING", MPAFS_TAG_XING},
    {"TAG_INFO", MPAFS_TAG_INFO},
    {"TAG_VBRI", MPAFS_TAG_VBRI},
    {"JUNK_UNKNOWN", MPAFS_JUNK_UNKNOWN},
    {"JUNK_DAMAGED_FRAME", MPAFS_JUNK_DAMAGED_FRAME},
    {"JUNK_RIFF", MPAFS_JUNK_RIFF},
    {"JUNK_FREE_FORMAT", MPAFS_JUNK_FREE_FORMAT},
    {"JUNK_ZEROS", MPAFS_JUNK_ZEROS},
    {"TRAILING_ID3V1", MPAFS_TRAILING_ID3V1},
    {"TRAILING_APEV2", MPAFS_TRAILING_APEV2},
    {"TRAILING_ID3V2", MPAFS_TRAILING_ID3V2},
    {"TRAILING_LYRICS3", MPAFS_TRAILING_LYRICS3},
};

// _FRAME_RECORD: (name, struct format code, offset) of each field of a
// FrameRecord, and _FRAME_RECORD_SIZE, for the Python side's numpy dtype
// and struct format.
PyObject *frame_record_layout() {
  return Py_BuildValue("((ssn)(ssn)(ssn)(ssn)(ssn)(ssn)(ssn)(ssn)(ssn))", "index", "q",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, index)), "offset", "q",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, offset)), "length", "q",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, length)), "present", "q",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, present)), "bit_rate", "i",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, bit_rate)), "sample_rate", "i",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, sample_rate)), "segment", "i",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, segment)), "vbr_tag", "?",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, vbr_tag)), "truncated", "?",
                       static_cast<Py_ssize_t>(offsetof(FrameRecord, truncated)));
}

bool add_constants(PyObject *module) {
  for (const Constant &constant : kConstants) {
    if (PyModule_AddIntConstant(module, constant.name, constant.value) != 0) return false;
  }
  PyObject *layout = frame_record_layout();
  if (layout == nullptr || PyModule_AddObject(module, "_FRAME_RECORD", layout) != 0) {
    Py_XDECREF(layout);
    return false;
  }
  return PyModule_AddIntConstant(module, "_FRAME_RECORD_SIZE", sizeof(FrameRecord)) == 0 &&
         PyModule_AddStringConstant(module, "__version__", MPAFRAME_VERSION) == 0 &&
         PyModule_AddIntConstant(module, "library_version", mpafs_version()) == 0 &&
         PyModule_AddIntConstant(module, "JSON_SCHEMA", tool::kJsonSchema) == 0;
}

}  // namespace

}  // namespace mpaframe::python

// The name Python's import looks for: PyInit_ and the module's name.
PyMODINIT_FUNC
PyInit__mpaframe() {  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
  using namespace mpaframe::python;
  Ref module(PyModule_Create(&module_def));
  if (!module || !load_error_class() || !add_event_types(module.get()) ||
      !add_constants(module.get())) {
    return nullptr;
  }
  return module.release();
}
