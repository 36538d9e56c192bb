#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "../common/kel7zWavPackSamples.h"
#include "../common/kel7zWavPackStreamReader.h"
#include "kel7zWavPackParallelUnpacker.h"

namespace NkelParallelUnpack
{

class TUnpacker::TWorkerSink final : public TkelUnpackSink
{
public:
  TWorkerSink(TUnpacker &owner) : FOwner(owner) {}
  void WriteSamples(const Int32 *samples, int qmode, int width, size_t count) override
  {
    if (width < 1 || width > 4)
      return;
    TChunk chunk;
    chunk.Bytes.resize(count * size_t(width));
    kelSamplesToBytes(chunk.Bytes.data(), samples, qmode, width, count);
    Push(chunk);
  }
  void WriteBytes(const Byte *data, size_t size) override
  {
    TChunk chunk;
    chunk.Bytes.assign(data, data + size);
    Push(chunk);
  }
  void WriteDsdFrames(const Int32 *samples, size_t frames) override
  {
    TChunk chunk;
    const Byte *bytes = reinterpret_cast<const Byte *>(samples);
    chunk.Bytes.assign(bytes, bytes + frames * size_t(Entry->Format->Channels) * 4);
    chunk.DsdFrames = frames;
    Push(chunk);
  }
  TEntry *Entry = nullptr;

private:
  void Push(TChunk &chunk)
  {
    chunk.Damaged = WavpackGetNumErrors(Context) > 0;
    FOwner.Push(Entry, chunk);
  }
  TUnpacker &FOwner;
};

// Hands decoded bytes over; waits while they do not fit into the budget,
// unless the entry is being written and the writer has taken all it had
// (so that it always goes on, and a slow writer holds it back too).
void TUnpacker::Push(TEntry *entry, TChunk &chunk)
{
  const size_t size = chunk.Bytes.size();
  if (size == 0)
    return;
  {
    std::unique_lock<std::mutex> lock(FLock);
    FRoomChanged.wait(lock, [&] {
      return FStop || FInFlight + size <= FBudget || (FHead == entry && entry->Chunks.empty());
    });
    if (FStop)
      throw EStopped();
    FInFlight += size;
    entry->Chunks.push_back(std::move(chunk));
  }
  FProgress.notify_all();
}

// Decodes a stream entry on a worker, with the worker's own buffers.
void TUnpacker::Decode(TEntry *entry, UInt32 worker)
{
  bool damaged = false;
  size_t position = 0;
  try
  {
    std::unique_ptr<TkelUnpackBuffers> &buffers = FWorkerBuffers[worker];
    if (!buffers)
      buffers.reset(new TkelUnpackBuffers);
    TWorkerSink sink(*this);
    sink.Entry = entry;
    TkelWavPackStreamReader reader([this, entry, &position](Byte *data, UInt32 size) -> UInt32 {
      const size_t n = std::min(size_t(size), entry->Input.size() - position);
      if (n < size && entry->ReadError)
        std::rethrow_exception(entry->ReadError);
      std::memcpy(data, entry->Input.data() + position, n);
      position += n;
      FCodec.AddInputAhead(-Int64(n));
      return UInt32(n);
    });
    if (entry->PieceDecode)
    {
      // Decoding errors fail the record once all its pieces are written;
      // the bytes the library leaves unread are dropped, as with one
      // thread (only the record's end can fall short).
      damaged = entry->PieceDecode(reader, entry->Length, entry->Format.get(), false, sink, *buffers,
                                   InGroups(entry->Format.get()) ? int(entry->GroupOffset) : -1);
      if (!damaged)
        reader.DropRest(buffers->Work, buffers->WorkCapacity);
    }
    else
      entry->Decode(reader, entry->Length, sink, *buffers);
  }
  catch (const EStopped &)
  {
    return;
  }
  catch (...)
  {
    entry->Error = std::current_exception();
  }
  if (entry->ReadError)
    entry->Error = entry->ReadError;
  FCodec.AddInputAhead(-Int64(entry->Input.size() - position));
  std::vector<Byte>().swap(entry->Input);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FInFlight -= entry->Reserved;
    entry->Damaged = damaged;
    entry->Done = true;
  }
  FProgress.notify_all();
  FRoomChanged.notify_all();
}

} // namespace NkelParallelUnpack
