// The problem codes the tool reports, each with what it means: the one list
// the text output, the JSON, the man page and docs/tool.md all follow (a
// test holds the two documents to it).
#ifndef MPAFRAME_TOOLS_PROBLEMS_H
#define MPAFRAME_TOOLS_PROBLEMS_H

namespace mpaframe::tool {

// In the order of kProblemCodes.
enum class ProblemKind {
  // The kinds have no explicit values, so they count up from 0 and can serve as positions in
  // kProblemCodes.
  kJunk,
  kResync,
  kDamagedHeader,
  kTruncatedFrame,
  kTrailingData,
  kVbrWithoutTag,
  kTagTotals,
  kLameTagCrc,
  kLameMusicLength,
  kFrameCrc,
  kStreamChange,
  kFreeFormat,
  kReservedVersion,
  kRiffWrapper,
  kId3v2Overrun,
  // A synchsafe size uses the low seven bits of each byte: 00 00 02 01 is 2 * 128 + 1 = 257.
  kId3v2BadSize,
  kNoAudio,
  // A kind added after this one needs its row at the end of the table as well, because
  // kinds_in_order walks the rows and not the enumerators.
  kVbriAsAudio,
};

// The kind is stored beside its strings only so that the order can be checked at compile time.
// Both strings are literals in the table, so nobody owns or frees them.
struct ProblemCode {
  ProblemKind kind;
  const char *code;
  const char *meaning;
};

// A row is found by position, without a search: kJunk is 0 and takes the first row, kVbriAsAudio
// is 17 and takes the last. A kind put in the middle of the enum needs its row at the same place
// here.
inline constexpr ProblemCode kProblemCodes[] = {
    {ProblemKind::kJunk, "junk", "bytes before the first frame that are neither frames nor tags"},
    {ProblemKind::kResync, "resync", "sync was lost in the middle of the stream and found again"},
    {ProblemKind::kDamagedHeader, "damaged_header",
     "a frame sync whose header or length does not hold"},
    {ProblemKind::kTruncatedFrame, "truncated_frame",
     "the last frame is cut short by the end of the input"},
    {ProblemKind::kTrailingData, "trailing_data", "bytes after the audio that are no known tag"},
    {ProblemKind::kVbrWithoutTag, "vbr_without_tag", "the bit rate varies and there is no VBR tag"},
    {ProblemKind::kTagTotals, "tag_totals",
     "the Xing, Info or VBRI tag's frame or byte totals differ from the stream"},
    {ProblemKind::kLameTagCrc, "lame_tag_crc", "the LAME tag's CRC-16 does not match"},
    {ProblemKind::kLameMusicLength, "lame_music_length",
     "the LAME tag's music length differs from the stream"},
    {ProblemKind::kFrameCrc, "frame_crc", "a CRC-protected frame's CRC-16 does not match"},
    {ProblemKind::kStreamChange, "stream_change",
     "a new stream begins: another version, layer or sampling rate"},
    {ProblemKind::kFreeFormat, "free_format",
     "free-format frames (bit-rate index 0), which many decoders do not play"},
    {ProblemKind::kReservedVersion, "reserved_version",
     "frame headers with the reserved version code, read as MPEG-2"},
    {ProblemKind::kRiffWrapper, "riff_wrapper", "a RIFF/WAVE header in front of the audio"},
    {ProblemKind::kId3v2Overrun, "id3v2_overrun",
     "an ID3v2 tag whose size runs past the end of the input or into the audio after it"},
    {ProblemKind::kId3v2BadSize, "id3v2_bad_size",
     "an ID3v2 tag size that is not synchsafe: read with the top bits masked off"},
    {ProblemKind::kNoAudio, "no_audio", "no audio frame at all"},
    {ProblemKind::kVbriAsAudio, "vbri_as_audio",
     "a VBRI tag behind the side information, where decoders do not look for one: they play "
     "its frame as audio, and it is counted so"},
};

constexpr bool kinds_in_order() {
  for (int i = 0; i < static_cast<int>(sizeof kProblemCodes / sizeof kProblemCodes[0]); ++i) {
    // Two swapped rows both fail this test, and a row left out of the middle shifts those after it
    // by one.
    if (static_cast<int>(kProblemCodes[i].kind) != i) return false;
  }
  return true;
}
static_assert(kinds_in_order(), "kProblemCodes is in the order of ProblemKind");

// The code of a kind, as the output writes it.
constexpr const char *problem_code(ProblemKind kind) {
  // The kind must be one of the enumerators, as the index is not checked when the program runs.
  return kProblemCodes[static_cast<int>(kind)].code;
}

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_PROBLEMS_H
