#include "batch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "check.h"

namespace mpaframe::tool {

namespace {

// Every file is in one of four: clean, with problems, failed (it gives
// status 1 or 2) and skipped, so that the tally says what the status says:
// 0 when none failed and, with --strict, none has a problem.
struct Tally {
  size_t files = 0;
  size_t clean = 0;
  size_t with_problems = 0;
  size_t failed = 0;
  size_t skipped = 0;
  int status = kExitOk;
};

void count(const FileResult &r, Tally *tally) {
  ++tally->files;
  if (r.skipped) {
    ++tally->skipped;
  } else if (r.failed) {
    ++tally->failed;
  } else if (r.problems > 0) {
    ++tally->with_problems;
  } else {
    ++tally->clean;
  }
  tally->status = worse_status(tally->status, r.status);
}

std::string tally_line(const Tally &t) {
  return "mpaframe: " + std::to_string(t.files) + (t.files == 1 ? " file: " : " files: ") +
         std::to_string(t.clean) + " clean, " + std::to_string(t.with_problems) +
         " with problems, " + std::to_string(t.failed) + " failed, " + std::to_string(t.skipped) +
         " skipped";
}

// What goes between the outputs of two files, and around them all.
struct Framing {
  std::string before_all;
  std::string between;
  std::string after_each;
  std::string after_all;
};

Framing framing_for(Format format) {
  switch (format) {
    case Format::kJson:
      return {"[\n", ",\n", "", "\n]\n"};
    case Format::kJsonLines:
      return {"", "", "\n", ""};
    case Format::kText:
      break;
  }
  return {"", "", "", ""};
}

// A finished file whose output waits for its turn.
struct Finished {
  FileResult result;
  std::string output;
};

// Workers take inputs in order, but never more than `ahead` past the one
// being written, so that at most that many outputs are held at once.
class Pool {
 public:
  Pool(const Settings &settings, const std::vector<Input> &inputs)
      : settings_(settings), inputs_(inputs), ahead_(2 * static_cast<size_t>(settings.jobs)) {}

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_) t.join();
  }

  void start() {
    for (unsigned i = 0; i < settings_.jobs && i < inputs_.size(); ++i) {
      threads_.emplace_back([this] { work(); });
    }
  }

  // The output of input `index`, once it is done.
  Finished take(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_.count(index) > 0; });
    Finished finished = std::move(done_[index]);
    done_.erase(index);
    written_ = index + 1;
    changed_.notify_all();
    return finished;
  }

 private:
  void work() {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || next_ < written_ + ahead_; });
        if (stopping_ || next_ >= inputs_.size()) return;
        index = next_++;
      }
      FileOutput held;
      Finished finished;
      finished.result = check_file(settings_, inputs_[index], &held);
      finished.output = held.take();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[index] = std::move(finished);
      }
      changed_.notify_all();
    }
  }

  const Settings &settings_;
  const std::vector<Input> &inputs_;
  const size_t ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<size_t, Finished> done_;
  size_t next_ = 0;
  size_t written_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The files' outputs in order: between goes after one output and before the
// next, after_each after each; a file without output (skipped, or without
// a problem under --problems) leaves no trace.
class RunWriter {
 public:
  RunWriter(const Framing &framing, StandardOutput *out, Tally *tally)
      : framing_(framing), out_(out), tally_(tally) {}

  // The lead a file's direct output starts with, if it has any.
  std::string lead() const { return written_any_ ? framing_.between : ""; }

  // A file whose output, if any, went straight out after lead(); false once
  // the output has failed.
  bool finished_direct(const FileResult &result, bool wrote) {
    if (wrote) out_->write(framing_.after_each);
    written_any_ = written_any_ || wrote;
    return finish(result);
  }

  // A file whose output was held until its turn.
  bool finished_held(const Finished &finished) {
    if (!finished.output.empty()) {
      out_->write(lead());
      out_->write(finished.output);
    }
    return finished_direct(finished.result, !finished.output.empty());
  }

 private:
  bool finish(const FileResult &result) {
    for (const std::string &message : result.messages) say("mpaframe: " + message);
    count(result, tally_);
    return !out_->failed();
  }

  const Framing &framing_;
  StandardOutput *out_;
  Tally *tally_;
  bool written_any_ = false;
};

bool run_serial(const Settings &settings, const std::vector<Input> &inputs, RunWriter *writer,
                StandardOutput *out) {
  for (const Input &input : inputs) {
    FileOutput direct(out, writer->lead());
    const FileResult result = check_file(settings, input, &direct);
    direct.flush();
    if (!writer->finished_direct(result, direct.added())) return false;
  }
  return true;
}

bool run_parallel(const Settings &settings, const std::vector<Input> &inputs, RunWriter *writer) {
  Pool pool(settings, inputs);
  pool.start();
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!writer->finished_held(pool.take(i))) return false;
  }
  return true;
}

}  // namespace

int run_batch(const Settings &settings, const std::vector<Input> &inputs, StandardOutput *out) {
  const Framing framing = framing_for(settings.format);
  Tally tally;
  RunWriter writer(framing, out, &tally);
  out->write(framing.before_all);
  const bool written = settings.jobs > 1 ? run_parallel(settings, inputs, &writer)
                                         : run_serial(settings, inputs, &writer, out);
  if (written) out->write(framing.after_all);
  if (out->failed()) {
    out->say_failure();
    return kExitError;
  }
  if (inputs.size() > 1 || settings.recursive || settings.problems_only) say(tally_line(tally));
  return tally.status;
}

}  // namespace mpaframe::tool
