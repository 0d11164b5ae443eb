#include "batch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "check.h"

namespace mpaframe::tool {

namespace {

// Every file is in one of clean, with problems and unreadable.
struct Tally {
  size_t files = 0;
  size_t clean = 0;
  size_t with_problems = 0;
  size_t unreadable = 0;
  int status = kExitOk;
};

void count(const FileResult &r, Tally *tally) {
  ++tally->files;
  if (r.unreadable) {
    ++tally->unreadable;
  } else if (r.problems > 0) {
    ++tally->with_problems;
  } else {
    ++tally->clean;
  }
  tally->status = worse_status(tally->status, r.status);
}

std::string tally_line(const Tally &t) {
  return "mpaframe: " + std::to_string(t.files) + " files: " + std::to_string(t.clean) +
         " clean, " + std::to_string(t.with_problems) + " with problems, " +
         std::to_string(t.unreadable) + " unreadable";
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

// Writes one finished file; false when the output has failed.
bool write_file(const Framing &framing, size_t index, const Finished &finished, StandardOutput *out,
                Tally *tally) {
  out->write(index == 0 ? "" : framing.between);
  out->write(finished.output);
  out->write(framing.after_each);
  for (const std::string &message : finished.result.messages) say("mpaframe: " + message);
  count(finished.result, tally);
  return !out->failed();
}

bool run_serial(const Settings &settings, const std::vector<Input> &inputs, const Framing &framing,
                StandardOutput *out, Tally *tally) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) out->write(framing.between);
    FileOutput direct(out);
    Finished finished;
    finished.result = check_file(settings, inputs[i], &direct);
    direct.flush();
    if (!write_file(framing, 0, finished, out, tally)) return false;
  }
  return true;
}

bool run_parallel(const Settings &settings, const std::vector<Input> &inputs,
                  const Framing &framing, StandardOutput *out, Tally *tally) {
  Pool pool(settings, inputs);
  pool.start();
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!write_file(framing, i, pool.take(i), out, tally)) return false;
  }
  return true;
}

}  // namespace

int run_batch(const Settings &settings, const std::vector<Input> &inputs, StandardOutput *out) {
  const Framing framing = framing_for(settings.format);
  Tally tally;
  out->write(framing.before_all);
  const bool written = settings.jobs > 1 ? run_parallel(settings, inputs, framing, out, &tally)
                                         : run_serial(settings, inputs, framing, out, &tally);
  if (written) out->write(framing.after_all);
  if (out->failed()) {
    out->say_failure();
    return kExitError;
  }
  if (inputs.size() > 1) say(tally_line(tally));
  return tally.status;
}

}  // namespace mpaframe::tool
