// Cutting one WavPack record (a whole stream of WavPack blocks) into runs of
// whole blocks that decode on their own, so that workers can share a long
// stream out. With OPEN_STREAMING the library starts every block at sample 0
// and keeps from a stream's first block only what it read from it when it
// opened the stream: the channel count and the stream count (ID_CHANNEL_INFO,
// or mono/stereo from the block flags). Every later first block of a sample
// group carries the same sub-block again, as do the qualify mode, the channel
// layout and reorder string (ID_NEW_CONFIG_BLOCK) and the sample rate; only
// the encoder's settings (ID_CONFIG_BLOCK) come once, and decoding needs
// none of them. The output loops take their format from the stream's first
// block (TkelStreamFormat), so a run is decoded with it.
//
// A run starts before a block B only where decoding the whole stream reaches
// B with the state the library builds when it opens a file at B:
//  - every block header up to B reads as the library's own reader reads it
//    (so it walks block by block and skips nothing), and B fits into the
//    record;
//  - B is the first block of a sample group (INITIAL_BLOCK) with samples and
//    the block before it ends a group (FINAL_BLOCK), so no group spans B;
//  - the library opens a file at B with no error, with the channel count of
//    the stream and the same ID_CHANNEL_INFO bytes as the first block (or
//    none in both);
// DSD in block layout: a group of 4096 frames may span two runs; each run
// tells how many frames of its first group the runs before it hold (the
// frames the library unpacks from the blocks before it), and the owner puts
// the frames of the runs together into groups.
// Elsewhere the cutter does not cut; a header it cannot read, a block past
// the record, or a run that finds no cut within its room ends the cutting:
// the rest of the record from the start of that run is one piece, which the
// library decodes as it decodes the whole stream from there, so that the
// output and the result are those of one thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "../../platform/kelComTypes.h"
#include "kel7zWavPackUnpack.h"

// The block header the library's reader accepts: "wvpk", an even size of at
// least 24 below 16 MiB, a known stream version, fewer than 0x30000 samples.
constexpr size_t kelBlockHeaderSize = 32;
struct TkelBlockHead
{
  UInt32 Bytes = 0;   // the whole block, header included (ckSize + 8)
  UInt32 Samples = 0; // block_samples
  UInt32 Flags = 0;
};
bool kelReadBlockHead(const Byte *header, TkelBlockHead &head);

// The first sub-block of kind id in a block of size bytes (its payload,
// without the padding of an odd size); false when there is none or the
// sub-blocks do not fill the block exactly before it.
bool kelFindSubBlock(const Byte *block, size_t size, Byte id, const Byte *&data, size_t &length);

// The frames the library unpacks from a block at the top of its loop: those of
// a well-formed first block of a group, 0 for any other.
UInt32 kelBlockFrames(const Byte *block, size_t size);

// What the cutter knows of a stream from its first block.
struct TkelRunStream
{
  TkelStreamFormat Format; // qualify mode as the stream gives it (no byte order)
  bool HasChannelInfo = false;
  std::vector<Byte> ChannelInfo;
};

// Opens the library on one block in memory (the first block of a stream or of
// a later group): false when it cannot, reports errors, or the block's format
// is damaged. Fills stream when it is given.
bool kelProbeRunBlock(const Byte *block, size_t size, TkelRunStream *stream);

// One piece of a record: the bytes that have been read, and where the piece
// lies in the record.
struct TkelBlockRun
{
  std::vector<Byte> Bytes;
  UInt64 Length = 0;  // bytes of the record the piece covers
  bool First = false; // starts the record
  bool Last = false;  // ends the record
  UInt32 GroupOffset = 0; // DSD in block layout: frames of the first group before the piece
  // The rest of the record after Bytes is part of the piece and has not been
  // read: the piece is decoded from its bytes and then from the record's
  // stream, by the thread that reads it.
  bool Streamed = false;
};

class TkelBlockRunCutter
{
public:
  // Reads up to size bytes of the record's stream; fewer only at its end.
  using TSource = std::function<UInt32(Byte *data, UInt32 size)>;

  // A record of length bytes; runs of about runBytes, none longer than
  // maxRunBytes (at least runBytes), which is also the most a piece keeps in
  // memory.
  TkelBlockRunCutter(UInt64 length, size_t runBytes, size_t maxRunBytes);

  bool Done() const { return FDone; }
  // The most the next piece keeps in memory.
  size_t NextRoom() const;
  // The stream's format once the first piece has been cut with cutting on;
  // null before, and when the record is one piece.
  std::shared_ptr<const TkelStreamFormat> Format() const { return FFormat; }

  // Reads the next piece. An exception of source ends the record: piece holds
  // what was read (with First and Length set), and Done() is true.
  void Next(const TSource &source, TkelBlockRun &piece);

private:
  bool ReadBytes(const TSource &source, std::vector<Byte> &bytes, size_t count);
  bool CanCutAt(const Byte *block, const TkelBlockHead &head, size_t before) const;

  const UInt64 FLength;
  const size_t FRunBytes, FMaxRunBytes;
  UInt64 FPosition = 0; // bytes of the record read
  UInt64 FPieceStart = 0;
  bool FCutting = true;
  bool FDone = false;
  bool FPrevFinal = false;
  UInt64 FFrames = 0;      // DSD frames of the blocks read (but the carried one)
  UInt64 FPieceFrames = 0; // of the blocks before the next piece
  std::vector<Byte> FCarry; // the first block of the next run
  TkelRunStream FStream;
  std::shared_ptr<const TkelStreamFormat> FFormat;
};
