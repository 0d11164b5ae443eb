#include "check.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "analyse.h"
#include "file_kind.h"
#include "render.h"
#include "repair.h"

namespace mpaframe::tool {

namespace {

const char kStandardInput[] = "(standard input)";

struct Opened {
  int fd = -1;
  size_t read_size = 0;
  bool regular = false;
  std::string error;
  int error_number = 0;     // the errno behind error; EISDIR for a folder
  std::string not_regular;  // met in a folder, and no regular file once open
};

// The read size: the window, but no more than a regular file can fill, so
// that a small file with a large window costs no more than its length.
size_t read_size_for(const Settings &settings, const struct stat &info) {
  if (!S_ISREG(info.st_mode)) return settings.window;
  const uint64_t length = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0)) + 1;
  return static_cast<size_t>(std::min<uint64_t>(settings.window, length));
}

void close_input(Opened *opened) {
  if (opened->fd != STDIN_FILENO && opened->fd >= 0) close(opened->fd);
  opened->fd = -1;
}

// A file met in a folder was stat-ed as a regular file before it is opened,
// but may since have been replaced: it is opened without waiting (a FIFO
// would wait for a writer) and checked again once open.
Opened open_input(const Settings &settings, const Input &input) {
  Opened opened;
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (input.in_folder ? O_NONBLOCK : 0);
  opened.fd = input.path == "-" ? STDIN_FILENO : open(input.path.c_str(), flags);
  if (opened.fd < 0) {
    opened.error_number = errno;
    opened.error = error_text(errno);
    return opened;
  }
  struct stat info;
  const bool stated = fstat(opened.fd, &info) == 0;
  if (stated && input.in_folder) opened.not_regular = not_regular_reason(info);
  if (!stated || S_ISDIR(info.st_mode) || !opened.not_regular.empty()) {
    opened.error_number = stated ? EISDIR : errno;
    if (opened.not_regular.empty()) opened.error = stated ? "is a directory" : error_text(errno);
    close_input(&opened);
    return opened;
  }
  if (settings.fix.wanted && !S_ISREG(info.st_mode)) {
    // A repair reads its input again, to copy it and to check the copy.
    opened.error = "not a regular file (--fix repairs files)";
    if (opened.fd != STDIN_FILENO) close(opened.fd);
    opened.fd = -1;
    return opened;
  }
  if (input.in_folder) fcntl(opened.fd, F_SETFL, fcntl(opened.fd, F_GETFL) & ~O_NONBLOCK);
  opened.regular = S_ISREG(info.st_mode);
  opened.read_size = read_size_for(settings, info);
  return opened;
}

// What the bytes of a regular file at offset say it is; nothing for other
// inputs, whose bytes cannot be read twice.
Content sniff_at(const Opened &opened, uint64_t offset) {
  if (!opened.regular) return {};
  uint8_t bytes[kSniffBytes];
  ssize_t got = 0;
  do {
    got = pread(opened.fd, bytes, sizeof bytes, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got > 0 ? sniff_content(bytes, static_cast<size_t>(got)) : Content();
}

// The reader found nothing of MPEG audio: not a frame, not a cut one.
bool holds_no_mpeg_audio(const Summary &s) { return !s.has_frames() && !s.truncated; }

// Why a file that was read gives status 1, or nothing when it held audio;
// what its bytes say it is, when they say it.
std::string no_audio_reason(const Summary &s, const Content &content) {
  std::string what = s.no_audio_reason();
  if (s.has_frames() || s.truncated || s.input_bytes == 0 || content.kind == nullptr) return what;
  return what + " (" + content.kind + ")";
}

// The output of one file, text or JSON, as its pieces become known. Nothing
// is written until there is something to say of the file: a file skipped
// once it is read has no output at all.
class Writer {
 public:
  Writer(const Settings &settings, std::string name, FileOutput *out)
      : settings_(settings), name_(std::move(name)), out_(out) {}

  void frame(const FrameLine &line) {
    begin();
    if (!json()) {
      out_->add(frame_text(line));
      return;
    }
    out_->add(frames_listed_ == 0 ? ",\"frames\":[" : ",");
    out_->add(json_text(frame_json(line)));
    ++frames_listed_;
  }

  // The answer from a saved index: the seek and nothing else is known.
  void finish_seek(const std::optional<SeekAnswer> &seek, const std::string &error) {
    begin();
    if (!json()) {
      if (seek) out_->add(seek_text(*seek));
      return;
    }
    Json tail{{"error", error.empty() ? Json(nullptr) : Json(error)},
              {"seek", seek_answer_json(seek)}};
    std::string text = json_text(tail);
    text[0] = ',';
    out_->add(text);
  }

  // The file's summary, or without one the reason it could not be read
  // (which the text says on stderr alone); with --fix, what the repair did.
  void finish(const Summary *summary, const std::string &error,
              const std::optional<FixReport> &fix = std::nullopt) {
    if (!json()) {
      if (summary == nullptr && !fix) return;
      begin();
      if (summary != nullptr) {
        out_->add(settings_.problems_only ? problem_lines(name_, summary->problems)
                                          : summary_text(*summary));
      }
      if (fix) out_->add(fix_text(*fix, error));
      return;
    }
    begin();
    // A read that failed part way has listed the frames before it: their
    // array is closed as any other.
    if (settings_.frames && (summary != nullptr || frames_listed_ > 0))
      out_->add(frames_listed_ == 0 ? ",\"frames\":[]" : "]");
    Json tail{{"error", error.empty() ? Json(nullptr) : Json(error)}};
    if (summary != nullptr) {
      tail.update(summary_json(*summary));
      if (settings_.seek.wanted) tail["seek"] = seek_answer_json(summary->seek);
    }
    if (settings_.fix.wanted) tail["fix"] = fix ? fix_json(*fix) : Json(nullptr);
    std::string text = json_text(tail);
    text[0] = ',';
    out_->add(text);
  }

  bool begun() const { return begun_; }

 private:
  bool json() const { return settings_.format != Format::kText; }

  void begin() {
    if (begun_) return;
    begun_ = true;
    if (json()) {
      Json head{{"schema", kJsonSchema}, {"file", name_}};
      std::string text = json_text(head);
      text.pop_back();  // the closing brace: the members go on
      out_->add(text);
    } else if (!settings_.problems_only) {
      out_->add(printable(name_) + ":\n");
      if (settings_.frames) out_->add(frame_list_heading());
    }
  }

  const Settings &settings_;
  std::string name_;
  FileOutput *out_;
  uint64_t frames_listed_ = 0;
  bool begun_ = false;
};

// The pass over an opened input, its events handed to the repair as well
// when there is one; running out of memory is a read error with ENOMEM, the
// file's and not the run's.
Analysis analyse_opened(const Settings &settings, const Opened &opened, Writer *writer,
                        Repair *repair) {
  Analysis analysis;
  try {
    FrameListener on_frame;
    if (settings.frames) on_frame = [writer](const FrameLine &line) { writer->frame(line); };
    BytesEventHandler also;
    if (repair != nullptr) {
      also = [repair](const mpafs_event &e, InputBytes *bytes) { repair->on_event(e, bytes); };
    }
    analysis = analyse(opened.fd, opened.read_size, settings, on_frame, also);
  } catch (const std::bad_alloc &) {
    analysis = Analysis();
    analysis.read_errno = ENOMEM;
  }
  return analysis;
}

// Why the input could not be used at all, or nothing.
std::string unusable_reason(const Analysis &analysis) {
  if (analysis.read_errno == ENOMEM) return "out of memory";
  if (!analysis.failure.empty()) return analysis.failure;
  if (analysis.read_errno != 0) return "read error: " + error_text(analysis.read_errno);
  return "";
}

// What the file means for the run: its status, its message, its problems;
// with --fix, those of the repair (and --strict counts the problems the
// repaired stream still has).
void judge(const Settings &settings, const Analysis &analysis, const Content &content,
           const RepairResult *repair, const std::string &name, FileResult *result,
           std::string *error) {
  const Summary &summary = analysis.summary;
  *error = analysis.from_index ? "" : no_audio_reason(summary, content);
  result->status = error->empty() ? kExitOk : kExitNoAudio;
  for (const std::string &failure : {analysis.seek_error, analysis.write_error}) {
    if (failure.empty()) continue;
    *error = failure;
    result->status = kExitError;
  }
  if (repair != nullptr && !repair->error.empty()) {
    *error = repair->error;
    result->status = repair->status;
  }
  result->failed = !error->empty();
  if (result->failed) result->messages.push_back(printable(name) + ": " + *error);
  result->problems = summary.problems.size();
  const size_t counted = repair != nullptr ? repair->problems_left : result->problems;
  if (settings.strict && counted > 0) {
    result->status = worse_status(result->status, kExitProblems);
  }
}

// A file met in a folder that is plainly no MPEG audio, judged before it
// is read: another format's signature, and a name that does not say MPEG
// audio (one that does is read, in case audio follows bytes of another kind).
bool skip_unread(const Input &input, const Opened &opened) {
  if (!input.in_folder || named_as_mpeg_audio(input.path)) return false;
  const Content content = sniff_at(opened, 0);
  return content.other_format && !content.may_hold_mpeg_audio;
}

// The same once the reader has found no MPEG audio in it: any file whose
// name does not say MPEG audio, and one whose bytes after its ID3v2 tags
// are another format's signature.
bool skip_read(const Input &input, const Content &content) {
  return input.in_folder && (content.other_format || !named_as_mpeg_audio(input.path));
}

// The repair's outcome; running out of memory is the file's error.
RepairResult finish_repair(Repair *repair, const std::string &path, const Summary &summary) {
  try {
    return repair->finish(path, summary);
  } catch (const std::bad_alloc &) {
    RepairResult failed;
    failed.status = kExitError;
    failed.error = "out of memory";
    return failed;
  }
}

// What the output says of a repair: a file not repaired has nothing done to
// it, and nothing to say of a repaired stream.
std::optional<FixReport> fix_report(const Settings &settings,
                                    const std::optional<RepairResult> &repaired) {
  if (!repaired) return std::nullopt;
  if (repaired->error.empty()) return repaired->report;
  FixReport none;
  none.dry_run = settings.fix.dry_run;
  return none;
}

}  // namespace

FileResult check_file(const Settings &settings, const Input &input, FileOutput *out) {
  FileResult result;
  const std::string name = input.path == "-" ? kStandardInput : input.path;
  Writer writer(settings, name, out);
  auto fail = [&](const std::string &reason) {
    result.status = kExitError;
    result.failed = true;
    result.messages.push_back(printable(name) + ": " + reason);
    writer.finish(nullptr, reason);
    return result;
  };
  auto skip = [&](const std::string &reason) {
    result.skipped = true;
    if (!reason.empty()) result.messages.push_back(printable(name) + ": skipped: " + reason);
    return result;
  };
  if (!input.error.empty()) return fail(input.error);
  if (input.in_folder) {
    const std::string not_regular = not_regular_reason(input.path);
    if (!not_regular.empty()) return skip(not_regular);
  }
  Opened opened = open_input(settings, input);
  if (!opened.not_regular.empty()) return skip(opened.not_regular);
  if (!opened.error.empty()) return fail(opened.error);
  if (skip_unread(input, opened)) {
    close_input(&opened);
    return skip("");
  }

  std::unique_ptr<Repair> repair;
  if (settings.fix.wanted) repair = std::make_unique<Repair>(settings, opened.fd);
  const Analysis analysis = analyse_opened(settings, opened, &writer, repair.get());
  Content content;
  if (holds_no_mpeg_audio(analysis.summary) && !analysis.from_index) {
    content = sniff_at(opened, analysis.summary.id3v2_bytes);
  }
  const std::string unusable = unusable_reason(analysis);
  std::optional<RepairResult> repaired;
  if (repair && unusable.empty() && analysis.summary.has_audio()) {
    repaired = finish_repair(repair.get(), input.path, analysis.summary);
  }
  close_input(&opened);
  if (!unusable.empty()) return fail(unusable);
  if (holds_no_mpeg_audio(analysis.summary) && !analysis.from_index && !writer.begun() &&
      skip_read(input, content)) {
    return skip("");
  }

  std::string error;
  judge(settings, analysis, content, repaired ? &*repaired : nullptr, name, &result, &error);
  if (analysis.from_index) {
    writer.finish_seek(analysis.summary.seek, error);
  } else {
    writer.finish(&analysis.summary, error, fix_report(settings, repaired));
  }
  return result;
}

OpenedInput open_input_file(const Settings &settings, const std::string &path) {
  Input input;
  input.path = path == "-" ? "./-" : path;
  const Opened opened = open_input(settings, input);
  return {opened.fd, opened.read_size, opened.regular, opened.error, opened.error_number};
}

std::string unusable_error(const Analysis &analysis) { return unusable_reason(analysis); }

std::string no_audio_error(const Summary &summary, const OpenedInput &opened) {
  Content content;
  if (holds_no_mpeg_audio(summary)) {
    Opened at;
    at.fd = opened.fd;
    at.regular = opened.regular;
    content = sniff_at(at, summary.id3v2_bytes);
  }
  return no_audio_reason(summary, content);
}

std::string no_audio_error(const Summary &summary, const ReadAgain &read_again) {
  Content content;
  if (holds_no_mpeg_audio(summary)) {
    uint8_t bytes[kSniffBytes];
    const size_t got = read_again(summary.id3v2_bytes, bytes, sizeof bytes);
    if (got > 0) content = sniff_content(bytes, std::min(got, sizeof bytes));
  }
  return no_audio_reason(summary, content);
}

}  // namespace mpaframe::tool
