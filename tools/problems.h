// The problem codes the tool reports, each with what it means: the one list
// the text output, the JSON, the man page and docs/tool.md all follow (a
// test holds the two documents to it).
#ifndef MPAFRAME_TOOLS_PROBLEMS_H
#define MPAFRAME_TOOLS_PROBLEMS_H

namespace mpaframe::tool {

struct ProblemCode {
  const char *code;
  const char *meaning;
};

inline constexpr ProblemCode kProblemCodes[] = {
    {"junk", "bytes before the first frame that are neither frames nor tags"},
    {"resync", "sync was lost in the middle of the stream and found again"},
    {"damaged_header", "a frame sync whose header or length does not hold"},
    {"truncated_frame", "the last frame is cut short by the end of the input"},
    {"trailing_data", "bytes after the audio that are no known tag"},
    {"vbr_without_tag", "the bit rate varies and there is no VBR tag"},
    {"tag_totals", "the Xing, Info or VBRI tag's frame or byte totals differ from the stream"},
    {"lame_tag_crc", "the LAME tag's CRC-16 does not match"},
    {"lame_music_length", "the LAME tag's music length differs from the stream"},
    {"frame_crc", "a CRC-protected frame's CRC-16 does not match"},
    {"stream_change", "a new stream begins: another version, layer, sampling rate or channels"},
    {"free_format", "free-format frames (bit-rate index 0): recognised, not supported"},
    {"reserved_version", "frame headers with the reserved version code, read as MPEG-2"},
    {"riff_wrapper", "a RIFF/WAVE header in front of the audio"},
    {"id3v2_overrun", "an ID3v2 tag that runs past the end of the input"},
    {"id3v2_bad_size", "an ID3v2 tag size that is not synchsafe"},
    {"no_audio", "no audio frame at all"},
};

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_PROBLEMS_H
