#include "check.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "analyse.h"
#include "render.h"

namespace mpaframe::tool {

namespace {

const char kStandardInput[] = "(standard input)";

struct Opened {
  int fd = -1;
  size_t read_size = 0;
  std::string error;
  int error_number = 0;
};

// The read size: the window, but no more than a regular file can fill, so
// that a small file with a large window costs no more than its length.
size_t read_size_for(const Settings &settings, const struct stat &info) {
  if (!S_ISREG(info.st_mode)) return settings.window;
  const uint64_t length = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0)) + 1;
  return static_cast<size_t>(std::min<uint64_t>(settings.window, length));
}

Opened open_input(const Settings &settings, const std::string &path) {
  Opened opened;
  opened.fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (opened.fd < 0) {
    opened.error_number = errno;
    opened.error = error_text(errno);
    return opened;
  }
  struct stat info;
  const bool stated = fstat(opened.fd, &info) == 0;
  if (!stated || S_ISDIR(info.st_mode)) {
    opened.error_number = stated ? EISDIR : errno;
    opened.error = stated ? "is a directory" : error_text(errno);
    if (opened.fd != STDIN_FILENO) close(opened.fd);
    opened.fd = -1;
    return opened;
  }
  opened.read_size = read_size_for(settings, info);
  return opened;
}

// Why a file that was read gives status 1, or nothing when it held audio.
std::string no_audio_reason(const Summary &s) {
  if (s.has_audio()) return "";
  if (s.input_bytes == 0) return "empty file";
  if (!s.has_frames()) return "no MPEG audio frames found";
  return "no audio frames, only a VBR tag frame";
}

// The output of one file, text or JSON, as its pieces become known.
class Writer {
 public:
  Writer(const Settings &settings, std::string name, FileOutput *out)
      : settings_(settings), name_(std::move(name)), out_(out) {}

  void begin() {
    if (json()) {
      Json head{{"schema", kJsonSchema}, {"file", name_}};
      std::string text = json_text(head);
      text.pop_back();  // the closing brace: the members go on
      out_->add(text);
    } else {
      out_->add(printable(name_) + ":\n");
      if (settings_.frames) out_->add(frame_list_heading());
    }
  }

  void frame(const FrameLine &line) {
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

  void finish(const Summary *summary, const std::string &error) {
    if (!json()) {
      if (summary != nullptr) out_->add(summary_text(*summary));
      return;
    }
    // A read that failed part way has listed the frames before it: their
    // array is closed as any other.
    if (settings_.frames && (summary != nullptr || frames_listed_ > 0))
      out_->add(frames_listed_ == 0 ? ",\"frames\":[]" : "]");
    Json tail{{"error", error.empty() ? Json(nullptr) : Json(error)}};
    if (summary != nullptr) {
      tail.update(summary_json(*summary));
      if (settings_.seek.wanted) tail["seek"] = seek_answer_json(summary->seek);
    }
    std::string text = json_text(tail);
    text[0] = ',';
    out_->add(text);
  }

 private:
  bool json() const { return settings_.format != Format::kText; }

  const Settings &settings_;
  std::string name_;
  FileOutput *out_;
  uint64_t frames_listed_ = 0;
};

// The pass over an opened input; running out of memory is a read error
// with ENOMEM, the file's and not the run's.
Analysis analyse_opened(const Settings &settings, const Opened &opened, Writer *writer) {
  Analysis analysis;
  try {
    FrameListener on_frame;
    if (settings.frames) on_frame = [writer](const FrameLine &line) { writer->frame(line); };
    analysis = analyse(opened.fd, opened.read_size, settings, on_frame);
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

// What the file means for the run: its status, its message, its problems.
void judge(const Settings &settings, const Analysis &analysis, const std::string &name,
           FileResult *result, std::string *error) {
  const Summary &summary = analysis.summary;
  *error = analysis.from_index ? "" : no_audio_reason(summary);
  result->status = error->empty() ? kExitOk : kExitNoAudio;
  for (const std::string &failure : {analysis.seek_error, analysis.write_error}) {
    if (failure.empty()) continue;
    *error = failure;
    result->status = kExitError;
  }
  if (!error->empty()) result->messages.push_back(printable(name) + ": " + *error);
  result->problems = summary.problems.size();
  if (settings.strict && result->problems > 0) {
    result->status = worse_status(result->status, kExitProblems);
  }
}

}  // namespace

FileResult check_file(const Settings &settings, const Input &input, FileOutput *out) {
  FileResult result;
  const std::string name = input.path == "-" ? kStandardInput : input.path;
  Writer writer(settings, name, out);
  auto fail = [&](const std::string &reason) {
    result.status = kExitError;
    result.unreadable = true;
    result.messages.push_back(printable(name) + ": " + reason);
    if (settings.format != Format::kText) writer.finish(nullptr, reason);
    return result;
  };
  Opened opened;
  if (input.error.empty()) opened = open_input(settings, input.path);
  const std::string open_error = input.error.empty() ? opened.error : input.error;
  if (settings.format != Format::kText || open_error.empty()) writer.begin();
  if (!open_error.empty()) return fail(open_error);

  const Analysis analysis = analyse_opened(settings, opened, &writer);
  if (opened.fd != STDIN_FILENO) close(opened.fd);
  const std::string unusable = unusable_reason(analysis);
  if (!unusable.empty()) return fail(unusable);

  std::string error;
  judge(settings, analysis, name, &result, &error);
  if (analysis.from_index) {
    writer.finish_seek(analysis.summary.seek, error);
  } else {
    writer.finish(&analysis.summary, error);
  }
  return result;
}

OpenedInput open_input_file(const Settings &settings, const std::string &path) {
  const Opened opened = open_input(settings, path == "-" ? "./-" : path);
  return {opened.fd, opened.read_size, opened.error, opened.error_number};
}

std::string unusable_error(const Analysis &analysis) { return unusable_reason(analysis); }

std::string no_audio_error(const Summary &summary) { return no_audio_reason(summary); }

}  // namespace mpaframe::tool
