// The action codes of --fix, each with what it means: the one list the text
// output, the JSON, the man page and docs/tool.md all follow (a test holds
// the two documents to it), as the problem codes are.
#ifndef MPAFRAME_TOOLS_FIX_ACTIONS_H
#define MPAFRAME_TOOLS_FIX_ACTIONS_H

namespace mpaframe::tool {

// In the order of kFixCodes.
enum class FixKind {
  kWriteVbrTag,
  kUpdateVbrTag,
  kRemoveJunk,
  kRemoveRiffWrapper,
  kRemoveCutFrame,
  kRemoveTruncatedFrame,
  kRemoveTrailingData,
  kRemoveInnerTag,
  kKeepFrameCrc,
  kKeepVbrWithoutTag,
};

struct FixCode {
  FixKind kind;
  const char *code;
  const char *meaning;
};

inline constexpr FixCode kFixCodes[] = {
    {FixKind::kWriteVbrTag, "write_vbr_tag",
     "a Xing tag frame written in front of a VBR stream that had none"},
    {FixKind::kUpdateVbrTag, "update_vbr_tag",
     "the Xing, Info or VBRI tag frame written again with the totals, table of contents and "
     "LAME fields of what is kept"},
    {FixKind::kRemoveJunk, "remove_junk",
     "bytes before the first frame or between frames that are neither frames nor tags, removed"},
    {FixKind::kRemoveRiffWrapper, "remove_riff_wrapper",
     "the RIFF/WAVE header in front of the audio, removed"},
    {FixKind::kRemoveCutFrame, "remove_cut_frame",
     "a frame cut short by the header of the next one, removed"},
    {FixKind::kRemoveTruncatedFrame, "remove_truncated_frame",
     "the last frame, cut short by the end of the file, removed"},
    {FixKind::kRemoveTrailingData, "remove_trailing_data",
     "bytes after the audio that are no known tag, removed"},
    {FixKind::kRemoveInnerTag, "remove_inner_tag",
     "the VBR tag frame of a stream joined behind the first, removed"},
    {FixKind::kKeepFrameCrc, "keep_frame_crc",
     "a frame whose CRC-16 does not match, kept: nothing can repair its audio"},
    {FixKind::kKeepVbrWithoutTag, "keep_vbr_without_tag",
     "a Layer I or II stream whose bit rate varies, kept without a tag: decoders read VBR tags "
     "in Layer III only"},
};

constexpr bool fix_kinds_in_order() {
  for (int i = 0; i < static_cast<int>(sizeof kFixCodes / sizeof kFixCodes[0]); ++i) {
    if (static_cast<int>(kFixCodes[i].kind) != i) return false;
  }
  return true;
}
static_assert(fix_kinds_in_order(), "kFixCodes is in the order of FixKind");

constexpr const FixCode &fix_code(FixKind kind) { return kFixCodes[static_cast<int>(kind)]; }

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_FIX_ACTIONS_H
