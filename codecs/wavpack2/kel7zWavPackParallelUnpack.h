// Unpacking a WavPack2 block on worker threads. The calling thread walks the
// record list ahead of the output and reads the WavPack records of stream 0
// ahead into memory, a record longer than two runs (kelRunBytes) in runs of
// whole blocks that decode on their own (kel7zWavPackBlockRuns.h), so that
// the one stream of a file packed with one thread is shared out too; workers
// decode them, each with its own library context, to the file's bytes; the
// calling thread writes everything in record order and carries out every
// other record itself at its turn.
//
// Memory stays within a budget fixed by the thread count, whatever sizes the
// archive declares. With W = min(threads, kelMaxUnpackWorkers) workers: the
// records read ahead (counted at their declared length, read into a buffer
// that grows only as their bytes arrive) and the decoded bytes not yet
// written take together at most W * kelUnpackBytesPerThread, plus one piece
// of decoded bytes of the record being written; a worker waits before it goes
// beyond. Only records of at most kelMaxRecordAhead bytes and at most that
// budget are read ahead whole, and runs of at most half the budget (and
// kelMaxRecordAhead), at most 4 * W + 4 of them and 8 * W + 16 records of
// any kind; a longer record that is not cut into runs, or the rest of one
// where no run can start, is decoded as with one thread once everything
// before it is written (from the bytes of it read already, at most half the
// budget, and then from stream 0). Each
// worker has besides its library context and its decoding buffers (a piece
// of decoded bytes is at most kelWorkSize bytes of samples, or one group of
// blocks of a DSD stream, channels * 4 KiB).
//
// The output and the result are those of one thread: a record that fails
// raises its error once all output before it (and that of the record itself up
// to the failure) is written; so does a failure of the host met while reading
// ahead (a read that fails). A cancel (E_ABORT) ends the run at once. Only the
// calling thread calls the host.
#pragma once

#include <functional>

#include "../../framework/kel7zCodec.h"
#include "kel7zWavPackRecords.h"

constexpr size_t kelUnpackBytesPerThread = size_t(8) << 20;
constexpr UInt64 kelMaxRecordAhead = UInt64(32) << 20;
// WavPack records longer than two runs are cut into runs of about this many
// bytes at block boundaries (kel7zWavPackBlockRuns.h), each decoded on a
// worker.
constexpr size_t kelRunBytes = size_t(1) << 20;
// A host may ask for any number of threads; more workers than this only cost memory.
constexpr UInt32 kelMaxUnpackWorkers = 64;

// A record the calling thread carries out at its turn, after all output
// before it is written.
struct TkelDeferredRecord
{
  std::function<void()> Run;
  // It reads stream 0: nothing after it is read ahead until it has run.
  bool ReadsWavPackStream = false;
};

// Prepares a record that is not decoded on a worker, right after its head was
// read from records (reading from it what belongs to the record).
using TkelPrepareRecord =
    std::function<TkelDeferredRecord(TkelRecordListReader &records, const TkelRecordHead &head)>;

// Unpacks the record list of input 2 of codec to its output 0 with threads
// workers, reading the WavPack records from its input 0. No worker outlives
// the call.
void kelUnpackRecordsParallel(Tkel7zCodec &codec, UInt32 threads, const TkelPrepareRecord &prepare);
