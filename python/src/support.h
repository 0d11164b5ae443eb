// What the extension's parts share: owned references, the GIL let go
// around a walk, mpaframe.Error, and the sources a walk reads from.
#ifndef MPAFRAME_PYTHON_SUPPORT_H
#define MPAFRAME_PYTHON_SUPPORT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mpaframe_stream.h"
#include "summary.h"

namespace mpaframe::python {

// An owned reference, given up when it goes.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject *object) : object_(object) {}
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  Ref(Ref &&other) noexcept : object_(other.release()) {}
  Ref &operator=(Ref &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject *get() const { return object_; }
  PyObject *release() {
    PyObject *object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(PyObject *object = nullptr) {
    PyObject *old = object_;
    object_ = object;
    Py_XDECREF(old);
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject *object_ = nullptr;
};

// The GIL let go for the life of the object, so that other threads run
// while the C code walks a stream; held again for the length of a
// with_gil() call (a file object's read).
class Unlocked {
 public:
  Unlocked() : state_(PyEval_SaveThread()) {}
  Unlocked(const Unlocked &) = delete;
  Unlocked &operator=(const Unlocked &) = delete;
  ~Unlocked() { PyEval_RestoreThread(state_); }

  template <typename F>
  auto with_gil(F &&work) {
    PyEval_RestoreThread(state_);
    auto result = work();
    state_ = PyEval_SaveThread();
    return result;
  }

 private:
  PyThreadState *state_;
};

// Raises mpaframe.Error with a reader's result code and its text; returns
// null for the caller to return.
PyObject *raise_error(int32_t code);

// Sets the class raise_error raises (mpaframe._error.Error), at import.
bool load_error_class();

// How the Python layer says what a source is.
enum SourceKind { kPathSource = 0, kBufferSource = 1, kFileSource = 2 };

// Where a walk's bytes come from: a file named by a path, a bytes-like
// object, or a binary file object. Made with the GIL held; opened, read
// and moved with it let go (a file object takes it back for its calls);
// destroyed with it held.
class Source {
 public:
  Source() = default;
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  virtual ~Source() = default;

  // Readies the source; false when it cannot be read (opened() says why).
  virtual bool open() { return true; }
  // The next chunk (see tools' ChunkSource): its length, 0 at the end, or
  // -1 with errno set, or with a Python error set (python_failed()).
  virtual ssize_t next(const uint8_t **data) = 0;
  // Goes to offset, counted from where the input begins: false when a read
  // fails, as next(); an input that ends first is left at its end.
  virtual bool skip_to(uint64_t offset) = 0;
  // The input's length, when it is known: false when it is not.
  virtual bool length(uint64_t *bytes) = 0;
  // The output's "error" for the input once read: why it holds no audio,
  // and what its bytes say it is where they can be read again; or empty.
  virtual std::string no_audio_error(const tool::Summary &summary) const = 0;

  void let_go(Unlocked *unlocked) { unlocked_ = unlocked; }
  bool python_failed() const { return python_failed_; }
  // A path's open: fd -1 with the tool's words and the errno behind them.
  const std::string &open_error() const { return open_error_; }
  int open_errno() const { return open_errno_; }
  PyObject *path_object() const { return path_object_.get(); }

 protected:
  Unlocked *unlocked() const { return unlocked_; }
  void set_python_failed() { python_failed_ = true; }
  void set_open_error(std::string error, int error_number) {
    open_error_ = std::move(error);
    open_errno_ = error_number;
  }
  void set_path_object(PyObject *path) {
    Py_INCREF(path);
    path_object_.reset(path);
  }

 private:
  Unlocked *unlocked_ = nullptr;
  bool python_failed_ = false;
  std::string open_error_;
  int open_errno_ = 0;
  Ref path_object_;
};

// A source of kind for object; null with a Python error set when the object
// is not of that kind. read_size bounds the chunks read from a path or a
// file object (a path's may be smaller: the tool's rule for small files).
std::unique_ptr<Source> make_source(int kind, PyObject *object, size_t read_size);

// Hands the source's bytes to the reader until it is done or on_event
// returns false. Returns 0, or the errno of a failed read (or EIO for a
// Python error, which python_failed() then tells).
int drive(mpafs_reader *reader, Source *source,
          const std::function<bool(const mpafs_event &)> &on_event);

// The Python error for a source that could not be opened or read: OSError
// with the errno (FileNotFoundError and the like), or the file object's own
// error, already set. Returns null.
PyObject *raise_source_error(const Source &source, int read_errno);

}  // namespace mpaframe::python

#endif  // MPAFRAME_PYTHON_SUPPORT_H
