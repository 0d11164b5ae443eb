// The three sources a walk reads from, the loop that feeds a reader from
// one, and mpaframe.Error.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "check.h"
#include "support.h"

namespace mpaframe::python {

namespace {

// mpaframe._error.Error, set at import.
PyObject *error_class = nullptr;

// Skipping a source that cannot seek: chunks are read and dropped up to the
// offset, and the bytes of the last one beyond it are the next chunk.
struct Rest {
  const uint8_t *data = nullptr;
  ssize_t size = 0;
  ssize_t taken = 0;

  bool take(const uint8_t **out) {
    if (size == 0) return false;
    *out = data;
    taken = size;
    size = 0;
    return true;
  }

  // next_chunk as Source::next; false (errno set) when a read fails. An
  // input that ends first is read to its end: the reader then says that it
  // is not the stream indexed.
  template <typename Next>
  bool read_past(uint64_t offset, Next next_chunk) {
    while (offset > 0) {
      const uint8_t *chunk = nullptr;
      const ssize_t got = next_chunk(&chunk);
      if (got <= 0) return got == 0;
      const uint64_t dropped = std::min<uint64_t>(offset, static_cast<uint64_t>(got));
      offset -= dropped;
      data = chunk + dropped;
      size = got - static_cast<ssize_t>(dropped);
    }
    return true;
  }
};

// A file named by a path, opened as the tool opens its inputs.
class PathSource : public Source {
 public:
  PathSource(std::string path, PyObject *path_object, size_t read_size)
      : path_(std::move(path)), read_size_(read_size) {
    set_path_object(path_object);
  }
  PathSource(const PathSource &) = delete;
  PathSource &operator=(const PathSource &) = delete;
  ~PathSource() override {
    if (fd_ >= 0) close(fd_);
  }

  bool open() override {
    tool::Settings settings;
    settings.window = read_size_;
    opened_ = tool::open_input_file(settings, path_);
    if (opened_.fd < 0) {
      set_open_error(opened_.error, opened_.error_number);
      return false;
    }
    fd_ = opened_.fd;
    buffer_.resize(opened_.read_size);
    return true;
  }

  ssize_t next(const uint8_t **data) override {
    if (rest_.take(data)) return rest_.taken;
    *data = buffer_.data();
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  // By seeking, or on a pipe by reading past the bytes.
  bool skip_to(uint64_t offset) override {
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    return rest_.read_past(offset, [this](const uint8_t **data) { return next(data); });
  }

  bool length(uint64_t *bytes) override {
    struct stat info;
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *bytes = static_cast<uint64_t>(info.st_size);
    return true;
  }

  std::string no_audio_error(const tool::Summary &summary) const override {
    return tool::no_audio_error(summary, opened_);
  }

 private:
  std::string path_;
  size_t read_size_;
  tool::OpenedInput opened_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  Rest rest_;
};

// A bytes-like object, handed to the reader whole: its buffer is held, so
// that it can neither move nor be resized while the walk reads it.
class BufferSource : public Source {
 public:
  explicit BufferSource(const Py_buffer &view) : view_(view) {}
  BufferSource(const BufferSource &) = delete;
  BufferSource &operator=(const BufferSource &) = delete;
  ~BufferSource() override { PyBuffer_Release(&view_); }

  ssize_t next(const uint8_t **data) override {
    const uint64_t size = static_cast<uint64_t>(view_.len);
    if (given_ || at_ >= size) return 0;
    given_ = true;
    *data = static_cast<const uint8_t *>(view_.buf) + at_;
    return static_cast<ssize_t>(size - at_);
  }

  bool skip_to(uint64_t offset) override {
    at_ = offset;
    given_ = false;
    return true;
  }

  bool length(uint64_t *bytes) override {
    *bytes = static_cast<uint64_t>(view_.len);
    return true;
  }

  // The bytes are all here, so what they are is said as for a file.
  std::string no_audio_error(const tool::Summary &summary) const override {
    return tool::no_audio_error(summary, [this](uint64_t offset, uint8_t *bytes, size_t size) {
      const uint64_t held = static_cast<uint64_t>(view_.len);
      if (offset >= held) return size_t{0};
      const size_t got = static_cast<size_t>(std::min<uint64_t>(size, held - offset));
      memcpy(bytes, static_cast<const uint8_t *>(view_.buf) + offset, got);
      return got;
    });
  }

 private:
  Py_buffer view_;
  uint64_t at_ = 0;
  bool given_ = false;
};

// A binary file object, read from where it stands: readinto() into a
// buffer of ours when it has one, else read(). Every call on it is made
// with the GIL held. A chunk from read() is kept until the next is asked
// for, which is when the reader has used all of it.
class FileSource : public Source {
 public:
  FileSource(PyObject *file, size_t read_size) : read_size_(read_size) {
    Py_INCREF(file);
    file_.reset(file);
  }
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;
  ~FileSource() override { drop_chunk(); }

  // With the GIL held, before the walk.
  bool prepare() {
    readinto_.reset(PyObject_GetAttrString(file_.get(), "readinto"));
    if (!readinto_ || PyCallable_Check(readinto_.get()) == 0) {
      PyErr_Clear();
      readinto_.reset();
      read_.reset(PyObject_GetAttrString(file_.get(), "read"));
      if (!read_) return false;
    } else {
      buffer_.reset(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(read_size_)));
      if (!buffer_) return false;
    }
    return find_start();
  }

  ssize_t next(const uint8_t **data) override {
    if (rest_.take(data)) return rest_.taken;
    return unlocked()->with_gil([&] { return failed_if_negative(read_chunk(data)); });
  }

  bool skip_to(uint64_t offset) override {
    return unlocked()->with_gil([&] {
      if (seekable_) {
        Ref moved(PyObject_CallMethod(file_.get(), "seek", "K", start_ + offset));
        return failed_unless(bool(moved));
      }
      const bool skipped =
          rest_.read_past(offset, [this](const uint8_t **data) { return read_chunk(data); });
      return failed_unless(skipped);
    });
  }

  bool length(uint64_t *bytes) override {
    return unlocked()->with_gil([&] {
      if (!seekable_) return false;
      Ref end(PyObject_CallMethod(file_.get(), "seek", "ii", 0, SEEK_END));
      const unsigned long long end_at = end ? PyLong_AsUnsignedLongLong(end.get()) : 0;
      Ref back(end ? PyObject_CallMethod(file_.get(), "seek", "K", start_) : nullptr);
      if (!back || PyErr_Occurred()) {
        PyErr_Clear();  // the length is only a check; the walk says what fails
        return false;
      }
      *bytes = end_at >= start_ ? end_at - start_ : 0;
      return true;
    });
  }

  // A file object that can seek is read again as a regular file is; one
  // that cannot, as the tool's standard input, is not. Called with the GIL
  // held; the object is left where the walk left it.
  std::string no_audio_error(const tool::Summary &summary) const override {
    return tool::no_audio_error(summary, [this](uint64_t offset, uint8_t *bytes, size_t size) {
      if (!seekable_) return size_t{0};
      size_t got = 0;
      Ref at(PyObject_CallMethod(file_.get(), "tell", nullptr));
      Ref moved(at ? PyObject_CallMethod(file_.get(), "seek", "K", start_ + offset) : nullptr);
      Ref chunk(moved ? PyObject_CallMethod(file_.get(), "read", "n", static_cast<Py_ssize_t>(size))
                      : nullptr);
      if (chunk && PyBytes_Check(chunk.get())) {
        got = std::min(size, static_cast<size_t>(PyBytes_GET_SIZE(chunk.get())));
        memcpy(bytes, PyBytes_AS_STRING(chunk.get()), got);
      }
      Ref back(at ? PyObject_CallMethod(file_.get(), "seek", "O", at.get()) : nullptr);
      PyErr_Clear();  // what the bytes are is only a word more
      return got;
    });
  }

 private:
  // Where the input begins, when the object can go back to it.
  bool find_start() {
    Ref seekable(PyObject_CallMethod(file_.get(), "seekable", nullptr));
    seekable_ = seekable && PyObject_IsTrue(seekable.get()) == 1;
    if (seekable_) {
      Ref at(PyObject_CallMethod(file_.get(), "tell", nullptr));
      start_ = at ? PyLong_AsUnsignedLongLong(at.get()) : 0;
      seekable_ = at && !PyErr_Occurred();
    }
    PyErr_Clear();  // an object that cannot say is read straight on
    return true;
  }

  ssize_t read_chunk(const uint8_t **data) {
    drop_chunk();
    if (readinto_) {
      Ref got(PyObject_CallOneArg(readinto_.get(), buffer_.get()));
      if (!got) return -1;
      if (got.get() == Py_None) {
        PyErr_SetString(PyExc_BlockingIOError, "the file object has no bytes ready (non-blocking)");
        return -1;
      }
      const Py_ssize_t length = PyLong_AsSsize_t(got.get());
      if (length < 0 && PyErr_Occurred()) return -1;
      if (length < 0 || length > PyByteArray_GET_SIZE(buffer_.get())) {
        PyErr_SetString(PyExc_ValueError, "readinto() returned a length out of range");
        return -1;
      }
      *data = reinterpret_cast<const uint8_t *>(PyByteArray_AS_STRING(buffer_.get()));
      return length;
    }
    Ref chunk(PyObject_CallFunction(read_.get(), "n", static_cast<Py_ssize_t>(read_size_)));
    if (!chunk) return -1;
    if (PyUnicode_Check(chunk.get())) {
      PyErr_SetString(PyExc_TypeError, "a binary file object is needed (read() gave str)");
      return -1;
    }
    if (PyObject_GetBuffer(chunk.get(), &chunk_view_, PyBUF_SIMPLE) != 0) return -1;
    holding_ = true;
    chunk_ = std::move(chunk);
    *data = static_cast<const uint8_t *>(chunk_view_.buf);
    return chunk_view_.len;
  }

  void drop_chunk() {
    if (holding_) PyBuffer_Release(&chunk_view_);
    holding_ = false;
    chunk_.reset();
  }

  ssize_t failed_if_negative(ssize_t got) {
    if (got < 0) {
      set_python_failed();
      errno = EIO;
    }
    return got;
  }
  bool failed_unless(bool done) {
    if (!done) {
      set_python_failed();
      errno = EIO;
    }
    return done;
  }

  size_t read_size_;
  Ref file_;
  Ref readinto_;
  Ref read_;
  Ref buffer_;
  Ref chunk_;
  Py_buffer chunk_view_{};
  bool holding_ = false;
  bool seekable_ = false;
  uint64_t start_ = 0;
  Rest rest_;
};

std::unique_ptr<Source> path_source(PyObject *object, size_t read_size) {
  PyObject *encoded = nullptr;
  if (PyUnicode_FSConverter(object, &encoded) == 0) return nullptr;
  Ref owned(encoded);
  std::string path(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  return std::make_unique<PathSource>(std::move(path), object, read_size);
}

std::unique_ptr<Source> buffer_source(PyObject *object) {
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) return nullptr;
  return std::make_unique<BufferSource>(view);
}

std::unique_ptr<Source> file_source(PyObject *object, size_t read_size) {
  auto source = std::make_unique<FileSource>(object, read_size);
  if (!source->prepare()) return nullptr;
  return source;
}

}  // namespace

bool load_error_class() {
  Ref module(PyImport_ImportModule("mpaframe._error"));
  if (!module) return false;
  error_class = PyObject_GetAttrString(module.get(), "Error");
  return error_class != nullptr;
}

PyObject *raise_error(int32_t code) {
  Ref error(
      PyObject_CallFunction(error_class, "is", static_cast<int>(code), mpafs_result_text(code)));
  if (error) PyErr_SetObject(error_class, error.get());
  return nullptr;
}

std::unique_ptr<Source> make_source(int kind, PyObject *object, size_t read_size) {
  try {
    switch (kind) {
      case kPathSource:
        return path_source(object, read_size);
      case kBufferSource:
        return buffer_source(object);
      case kFileSource:
        return file_source(object, read_size);
      default:
        PyErr_SetString(PyExc_ValueError, "unknown kind of source");
        return nullptr;
    }
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
    return nullptr;
  }
}

int drive(mpafs_reader *reader, Source *source,
          const std::function<bool(const mpafs_event &)> &on_event) {
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_EVENT) {
      if (!on_event(event)) return 0;
      continue;
    }
    // MPAFS_DONE; the calls are made in order, so no error can come.
    if (got != MPAFS_NEED_INPUT) return 0;
    const uint8_t *data = nullptr;
    const ssize_t n = source->next(&data);
    if (n < 0) return errno != 0 ? errno : EIO;
    if (n > 0) {
      mpafs_reader_input(reader, data, static_cast<size_t>(n));
    } else {
      mpafs_reader_end_input(reader);
    }
  }
}

PyObject *raise_source_error(const Source &source, int read_errno) {
  if (source.python_failed()) return nullptr;
  errno = source.open_error().empty() ? read_errno : source.open_errno();
  if (errno == ENOMEM) return PyErr_NoMemory();
  if (source.path_object() != nullptr) {
    return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, source.path_object());
  }
  return PyErr_SetFromErrno(PyExc_OSError);
}

}  // namespace mpaframe::python
