/*
 * Turns values into printable or formatted text and gets it out through write(2). StandardOutput
 * and say share write_all, which carries on after a partial write; the first keeps the error and
 * refuses later text, the second drops it. FileOutput collects pieces in held_ and passes them to
 * StandardOutput in blocks, so its user must call flush at the end to get the last piece out.
 */
#include "output.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <system_error>

namespace mpaframe::tool {

namespace {

// Text for a direct output is passed on once this much is held.
constexpr size_t kFlushBytes = 64u << 10;

bool write_all(int fd, std::string_view text, int *error) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in; treating it as progress could loop forever.
    if (put <= 0) {
      *error = put < 0 ? errno : EIO;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Four characters and the closing null: byte 0x1B becomes \x1b.
      char escaped[5];
      (void)snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string format(const char *pattern, ...) {  // NOLINT(cert-dcl50-cpp)
  char line[1024];
  va_list args;
  va_start(args, pattern);
  // The analyser does not see va_start through glibc's va_list array type.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int length = vsnprintf(line, sizeof line, pattern, args);
  va_end(args);
  // Longer text comes back cut to 1023 characters.
  return length < 0 ? std::string() : std::string(line);
}

std::string error_text(int error) { return std::generic_category().message(error); }

void say(const std::string &line) {
  int ignored = 0;
  write_all(STDERR_FILENO, line + "\n", &ignored);
}

std::string json_text(const Json &value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool StandardOutput::write(std::string_view text) {
  if (failed()) return false;
  return write_all(STDOUT_FILENO, text, &error_);
}

void StandardOutput::say_failure() const {
  say("mpaframe: write error on standard output: " + error_text(error_));
}

void FileOutput::add(std::string_view text) {
  if (text.empty()) return;
  // held_ is still empty at the first add, so the lead moves in without losing text.
  if (!added_) held_ = std::move(lead_);
  added_ = true;
  held_.append(text);
  if (direct_ != nullptr && held_.size() >= kFlushBytes) flush();
}

void FileOutput::flush() {
  if (direct_ == nullptr) return;
  // StandardOutput remembers a failure, so the result is dropped and held_ is emptied either way.
  direct_->write(held_);
  held_.clear();
}

}  // namespace mpaframe::tool
