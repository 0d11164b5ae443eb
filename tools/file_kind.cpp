#include "file_kind.h"

#include <errno.h>

#include <algorithm>
#include <iterator>

namespace mpaframe::tool {

namespace {

using namespace std::string_view_literals;

// Bytes a signature has at an offset.
struct Magic {
  size_t offset = 0;
  std::string_view bytes;
};

struct Signature {
  Magic first;
  Magic second;  // empty when one part says it all
  const char *kind;
  bool may_hold_mpeg_audio;
};

// The files a music folder holds besides MPEG audio: cover art, lossless and
// other compressed audio, video, playlists, documents, archives and the
// resource files some systems leave beside each file. Each signature is one
// that no MPEG audio file begins with: a frame header begins with 11 sync
// bits, an ID3v2 tag with "ID3".
constexpr Signature kSignatures[] = {
    {{0, "\x89PNG\r\n\x1A\n"sv}, {}, "a PNG image", false},
    {{0, "\xFF\xD8\xFF"sv}, {}, "a JPEG image", false},
    {{0, "GIF87a"sv}, {}, "a GIF image", false},
    {{0, "GIF89a"sv}, {}, "a GIF image", false},
    {{0, "RIFF"sv}, {8, "WEBP"sv}, "a WebP image", false},
    {{0, "fLaC"sv}, {}, "a FLAC stream", false},
    {{0, "OggS"sv}, {}, "an Ogg stream", false},
    {{4, "ftyp"sv}, {}, "an MP4 file", false},  // .m4a, .m4b, .mp4, .mov
    {{0, "\x1A\x45\xDF\xA3"sv}, {}, "a Matroska or WebM file", false},
    {{0, "RIFF"sv}, {8, "AVI "sv}, "an AVI file", false},
    {{0, "FORM"sv}, {8, "AIFF"sv}, "an AIFF file", false},
    {{0, "FORM"sv}, {8, "AIFC"sv}, "an AIFF file", false},
    {{0, "wvpk"sv}, {}, "a WavPack stream", false},
    {{0, "#EXTM3U"sv}, {}, "an M3U playlist", false},
    {{0, "[playlist]"sv}, {}, "a PLS playlist", false},
    {{0, "%PDF-"sv}, {}, "a PDF document", false},
    {{0, "PK\x03\x04"sv}, {}, "a ZIP archive", false},
    {{0, "\x00\x05\x16\x07"sv}, {}, "an AppleDouble resource file", false},
    // A WAVE file may carry MPEG audio (format tag 0x0055), which the reader
    // finds behind its header.
    {{0, "RIFF"sv}, {8, "WAVE"sv}, "a RIFF/WAVE file", true},
};

// The names MPEG audio files go by, which -r reads whatever their bytes are.
constexpr std::string_view kMpegAudioExtensions[] = {"mp1", "mp2", "mp3", "mpa", "mpga"};

bool has_magic(const uint8_t *bytes, size_t size, const Magic &magic) {
  if (magic.bytes.empty()) return true;
  if (size < magic.offset || size - magic.offset < magic.bytes.size()) return false;
  return std::equal(magic.bytes.begin(), magic.bytes.end(), bytes + magic.offset,
                    [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

// AAC in ADTS frames: 12 sync bits, then the layer bits 00, which no MPEG
// audio frame has (byte 1: 1111 V 00 P), and a sampling index below 13.
bool is_adts(const uint8_t *bytes, size_t size) {
  return size >= 3 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0 && (bytes[2] >> 2 & 0x0F) < 13;
}

// Text: printable ASCII, tabs and line ends, and bytes of 0x80 up (UTF-8 or
// an 8-bit code page, as cue sheets and logs come in); no other control
// character. A UTF-8 byte-order mark may lead.
bool is_text(const uint8_t *bytes, size_t size) {
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    size -= 3;
  }
  if (size == 0) return false;
  return std::all_of(bytes, bytes + size, [](uint8_t b) {
    return (b >= 0x20 && b != 0x7F) || b == '\t' || b == '\n' || b == '\r';
  });
}

// What a file that is not a regular one is, as "a NOUN" would name it.
const char *special_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

}  // namespace

Content sniff_content(const uint8_t *bytes, size_t size) {
  Content content;
  for (const Signature &s : kSignatures) {
    if (has_magic(bytes, size, s.first) && has_magic(bytes, size, s.second)) {
      content.kind = s.kind;
      content.other_format = true;
      content.may_hold_mpeg_audio = s.may_hold_mpeg_audio;
      return content;
    }
  }
  if (is_adts(bytes, size)) {
    content.kind = "an AAC (ADTS) stream";
    content.other_format = true;
  } else if (is_text(bytes, std::min(size, kSniffBytes))) {
    content.kind = "a text file";
  }
  return content;
}

bool named_as_mpeg_audio(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return std::any_of(std::begin(kMpegAudioExtensions), std::end(kMpegAudioExtensions),
                     [&](std::string_view mpeg) { return extension == mpeg; });
}

std::string not_regular_reason(const std::string &path) {
  struct stat own;
  // Gone since the folder was listed: the open says so, as for any file.
  if (lstat(path.c_str(), &own) != 0) return "";
  if (!S_ISLNK(own.st_mode)) return not_regular_reason(own);
  struct stat target;
  if (stat(path.c_str(), &target) != 0) {
    if (errno == ELOOP) return "a symbolic link loop";
    if (errno == ENOENT || errno == ENOTDIR) return "a broken symbolic link";
    return "";  // out of reach (a folder on the way is closed): the open says why
  }
  if (S_ISREG(target.st_mode)) return "";
  if (S_ISDIR(target.st_mode)) return "a link to a folder, not followed";
  return std::string("a link to a ") + special_kind(target.st_mode);
}

std::string not_regular_reason(const struct stat &info) {
  return S_ISREG(info.st_mode) ? "" : std::string("a ") + special_kind(info.st_mode);
}

}  // namespace mpaframe::tool
