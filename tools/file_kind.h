// What a file met in a folder is, before and besides what the stream reader
// finds in it: a kind of file other than a regular one, another format's
// signature in its first bytes, or a name that says MPEG audio. The one
// place where -r decides what it skips.
#ifndef MPAFRAME_TOOLS_FILE_KIND_H
#define MPAFRAME_TOOLS_FILE_KIND_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace mpaframe::tool {

// Bytes at the start of a file, or after its leading ID3v2 tags, that
// sniff_content looks at.
constexpr size_t kSniffBytes = 512;

struct Content {
  const char *kind = nullptr;  // "a PNG image", "a text file"; nullptr when nothing is known
  // A signature of a format that is not MPEG audio (text is no signature).
  bool other_format = false;
  // A format that may carry MPEG audio inside it, as a RIFF/WAVE file does:
  // only the reader can say that one holds none.
  bool may_hold_mpeg_audio = false;
};

// What the first bytes of a file say it is.
Content sniff_content(const uint8_t *bytes, size_t size);

// The name ends in .mp1, .mp2, .mp3, .mpa or .mpga, in any case.
bool named_as_mpeg_audio(std::string_view path);

// Why a file met in a folder is no regular file to read ("a FIFO", "a link
// to a character device", "a broken symbolic link"), or "" for a regular
// file, or a link to one. Stats the path and opens nothing: opening a FIFO
// blocks and opening a device may act on it.
std::string not_regular_reason(const std::string &path);

// The same for a descriptor already open (the path may have been replaced
// between the stat and the open): "" for a regular file.
std::string not_regular_reason(const struct stat &info);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_FILE_KIND_H
