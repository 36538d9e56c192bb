// What the WavPack2 encoder does with a file that no container parser accepts
// (a picture, a text, a FLAC file): by default the run fails; with the coder
// property filter=copy the file is kept as verbatim bytes of the block.
#pragma once

#include "../../platform/kelComTypes.h"

enum class TkelOtherFiles
{
  Refuse, // the run fails with ERROR_INVALID_DATA (filter=audio, or not given)
  Copy    // the file's bytes go to the verbatim stream (filter=copy)
};

// The host's property ID of the name "filter" (a string value).
constexpr PROPID kelOtherFilesPropID = 20;

// The choice named among the properties of one SetCoderProperties call; Refuse
// when the property is not given. Raises E_INVALIDARG for any value other than
// "audio" or "copy" (in any letter case).
TkelOtherFiles kelOtherFilesProperty(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props);

// Refuses a file of the block that no container parser accepts (the run
// fails with ERROR_INVALID_DATA): the line names the file by its number in
// the block (counted from 1; the encoder is not told names) and its first
// bytes, and says that filter=copy keeps such files. recognised: a parser
// took the file for its format but did not accept its content.
[[noreturn]] void kelRefuseOtherFile(UInt32 index, const Byte *head, UInt32 headLength, bool recognised);
