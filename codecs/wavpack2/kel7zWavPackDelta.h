// Delta-filtered sections of the WavPack2 encoder: the stream adapters through
// which the host's filter encoder reads the current file, writes its output as
// a filtered record and hands over its coder properties.
#pragma once

#include "../../boundary/kel7zUtils.h"

class Tkel7zWavPackEncoder;

// Reads the current file, at most the bytes still to feed the filter.
class Tkel7zFilterEncoderInStream : public TkelInterfacedObject, public ISequentialInStream
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterEncoderInStream(Tkel7zWavPackEncoder *encoder) : FEncoder(encoder) {}
  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  Tkel7zWavPackEncoder *FEncoder;
};

// Appends the filter's output to the record list as a filtered record.
class Tkel7zFilterEncoderOutStream : public TkelInterfacedObject, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterEncoderOutStream(Tkel7zWavPackEncoder *encoder) : FEncoder(encoder) {}
  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  Tkel7zWavPackEncoder *FEncoder;
};

// Collects the filter's coder properties for the record.
class Tkel7zFilterEncoderPropStream : public TkelInterfacedObject, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterEncoderPropStream(Tkel7zWavPackEncoder *encoder) : FEncoder(encoder) {}
  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  Tkel7zWavPackEncoder *FEncoder;
};
