// Small codecs for framework tests: the main routine is a lambda given by the
// test, and the codec's protected state is readable.
#pragma once

#include <functional>

#include "framework/kel7zDecoder.h"
#include "framework/kel7zEncoder.h"

template <class Base>
class TkelScripted : public Base
{
public:
  std::function<void(TkelScripted &)> Script;
  UInt32 MaxThreads = 0;
  int ExecuteCalls = 0;

  UInt32 GetMaxThreadCount() override { return MaxThreads; }

  const std::vector<UInt64> &DeclaredInLeft() const { return this->InSizes; }
  const std::vector<UInt64> &DeclaredOutLeft() const { return this->OutSizes; }
  const std::vector<UInt64> &Consumed() const { return this->InProcessedSizes; }
  const std::vector<UInt32> &InCapacities() const { return this->InBufferCapacities; }
  ICompressProgressInfo *RunProgress() const { return this->Progress.Get(); }

protected:
  void Execute() override
  {
    ++ExecuteCalls;
    if (Script)
      Script(*this);
    else
      Base::Execute();
  }
};

using TkelScriptedDecoder = TkelScripted<Tkel7zDecoder>;
using TkelScriptedDecoder2 = TkelScripted<Tkel7zDecoder2>;

// An encoder with a level range and hooks that record what they saw.
class TkelScriptedEncoder : public TkelScripted<Tkel7zEncoder2>
{
public:
  UInt32 MinLevel = 0, MaxLevel = 0;
  int BeforeCalls = 0, AfterCalls = 0, AfterOptCalls = 0;
  HRESULT RejectWith = S_OK; // raised by AfterSetCoderProperties when not S_OK

  UInt32 GetMinLevel() override { return MinLevel; }
  UInt32 GetMaxLevel() override { return MaxLevel; }

protected:
  void BeforeSetCoderProperties() override { ++BeforeCalls; }
  void AfterSetCoderProperties(UInt32, const PROPID *, const PROPVARIANT *) override
  {
    ++AfterCalls;
    if (RejectWith != S_OK)
      RaiseHResult(RejectWith);
  }
  void AfterSetCoderPropertiesOpt(UInt32, const PROPID *, const PROPVARIANT *) override { ++AfterOptCalls; }
};
