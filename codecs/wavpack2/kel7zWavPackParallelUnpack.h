// Unpacking a WavPack2 block on worker threads. The calling thread walks the
// record list ahead of the output and reads the WavPack records of stream 0
// ahead into memory, a record longer than two runs (kelRunBytes) in runs of
// whole blocks that decode on their own (kel7zWavPackBlockRuns.h), so that
// the one stream of a file packed with one thread is shared out too; workers
// of a TkelWorkerPool decode them, each with its own library context, to the
// file's bytes; the calling thread writes everything in record order and
// carries out every other record itself at its turn.
//
// Memory stays within a budget fixed by the thread count, whatever sizes the
// archive declares. With W workers (the host's threads cut by the pool to
// kelMaxWorkers and to the address space), B = the pool's Budget() (W *
// kelBytesInFlightPerWorker): the records read ahead (counted at their
// declared length, read into a buffer that grows only as their bytes arrive)
// and the decoded bytes not yet written take together at most B, plus one
// piece of decoded bytes of the record being written; a worker waits before it
// goes beyond. Only records of at most kelMaxRecordAhead bytes and at most B
// are read ahead whole, and runs of at most B / 2 (and kelMaxRecordAhead), at
// most 4 * W + 4 of them and 8 * W + 16 records of any kind; a longer record
// that is not cut, or the rest of one where no run can start, is decoded as
// with one thread once everything before it is written, from the bytes of it
// read already (at most B / 2) and then from stream 0. Each worker has besides
// its library context and its decoding buffers (a piece of decoded bytes is
// at most kelWorkSize bytes of samples, or one group of blocks of a DSD
// stream, channels * 4 KiB); the writer puts the DSD groups of a stream in
// block layout cut into runs together (channels * 4 KiB).
//
// The output and the result are those of one thread: a record that fails
// raises its error once all output before it (and that of the record itself up
// to the failure) is written; so does a failure of the host met while reading
// ahead (a read that fails). A cancel (E_ABORT) ends the run at once. Only the
// calling thread calls the host.
#pragma once

#include <functional>

#include "../../framework/kel7zCodec.h"
#include "../common/kel7zWavPackUnpack.h"
#include "kel7zWavPackRecords.h"

constexpr UInt64 kelMaxRecordAhead = UInt64(32) << 20;
// WavPack records longer than two runs are cut into runs of about this many
// bytes at block boundaries (kel7zWavPackBlockRuns.h), each decoded on a
// worker.
constexpr size_t kelRunBytes = size_t(1) << 20;

// Decodes a WavPack stream of length bytes from reader to sink with buffers:
// on the calling thread from stream 0, or on a worker from memory.
using TkelStreamDecode = void (*)(TkelWavPackStreamReader &reader, UInt64 length, TkelUnpackSink &sink,
                                  TkelUnpackBuffers &buffers);

// Decodes a piece of a WavPack stream, kelUnpackWavPackPiece with the
// record's byte order: whether the library reported decoding errors.
using TkelPieceDecode = bool (*)(TkelWavPackStreamReader &reader, UInt64 length, const TkelStreamFormat *format,
                                 bool priorDamage, TkelUnpackSink &sink, TkelUnpackBuffers &buffers,
                                 int dsdGroupOffset);

// A record as its kind's routine prepared it, right after its head was read
// (reading from the record list what else belongs to the record).
struct TkelPreparedRecord
{
  // Carries the record out on the calling thread, at its turn: after all
  // output before it is written.
  std::function<void()> Run;
  // It reads stream 0: nothing after it is read ahead until it has run.
  bool ReadsWavPackStream = false;
  // A WavPack stream workers may decode instead, from its bytes read ahead;
  // null for a record only Run carries out.
  TkelStreamDecode WorkerDecode = nullptr;
  // The same stream decoded in runs of blocks; null for a record not cut.
  TkelPieceDecode PieceDecode = nullptr;
};

// Prepares a record, right after its head was read from records.
using TkelPrepareRecord =
    std::function<TkelPreparedRecord(TkelRecordListReader &records, const TkelRecordHead &head)>;

// Unpacks the record list of input 2 of codec to its output 0 with up to
// threads workers, reading the WavPack records from its input 0; prepare
// tells what each record is. No worker outlives the call.
void kelUnpackRecordsParallel(Tkel7zCodec &codec, UInt32 threads, const TkelPrepareRecord &prepare);
