// Declarations of the host-family interfaces and of the extension interfaces of
// the plug-in family. Slot order is binary layout: never reorder methods.
// (The parameter interfaces are in params/kel7zParameterAPI.h.)
#pragma once

#include "../platform/kelComTypes.h"

// Describes the binary contract between host and plug-in: abstract classes whose method order and
// IDs both sides must share. Objects are reached through IUnknown, and optional abilities are
// found by querying for an ID, so a refused query is a normal answer. Host-family IDs differ only
// in a group and a sub byte: (0x04, 0x05) gives 23170F69-40C1-278A-0000-000400050000. The
// extension and internal families spell out complete IDs of their own.
#define KEL_7Z_IID(grp, sub) \
  KEL_INTERFACE_ID(0x23170F69, 0x40C1, 0x278A, 0x00, 0x00, 0x00, grp, 0x00, sub, 0x00, 0x00)

// ---------------------------------------------------------------- streams
struct ISequentialInStream : IUnknown
{
  // Read may deliver fewer bytes than asked for and still return S_OK; S_OK with a count of 0
  // marks the end of the stream. Code that needs a full block goes through ReadStreamExact, which
  // repeats the call.
  KEL_7Z_IID(0x03, 0x01)
  virtual HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) = 0;
};

// Write may take only part of the data, so callers must look at processedSize or use
// WriteStreamExact, which loops until the block is out.
struct ISequentialOutStream : IUnknown
{
  KEL_7Z_IID(0x03, 0x02)
  virtual HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) = 0;
};

// ---------------------------------------------------------------- coders
struct ICompressProgressInfo : IUnknown
{
  // Both arguments are running totals, not increments. The filter coder stops on a result other
  // than S_OK and returns it from Code, which lets the host cancel.
  KEL_7Z_IID(0x04, 0x04)
  virtual HRESULT STDMETHODCALLTYPE SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) = 0;
};

// One input and one output stream. The filter coder ignores both size pointers and works until its
// input ends.
struct ICompressCoder : IUnknown
{
  KEL_7Z_IID(0x04, 0x05)
  virtual HRESULT STDMETHODCALLTYPE Code(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                                         const UInt64 *inSize, const UInt64 *outSize,
                                         ICompressProgressInfo *progress) = 0;
};

// The form for several streams. Sizes come as arrays of pointers, one per stream, so that a single
// size can be absent without dropping the others.
struct ICompressCoder2 : IUnknown
{
  KEL_7Z_IID(0x04, 0x18)
  virtual HRESULT STDMETHODCALLTYPE Code(ISequentialInStream *const *inStreams, const UInt64 *const *inSizes,
                                         UInt32 numInStreams, ISequentialOutStream *const *outStreams,
                                         const UInt64 *const *outSizes, UInt32 numOutStreams,
                                         ICompressProgressInfo *progress) = 0;
};

// propIDs and props are parallel arrays of numProps entries: props[i] is the value of propIDs[i].
struct ICompressSetCoderPropertiesOpt : IUnknown
{
  KEL_7Z_IID(0x04, 0x1F)
  virtual HRESULT STDMETHODCALLTYPE SetCoderPropertiesOpt(const PROPID *propIDs, const PROPVARIANT *props,
                                                          UInt32 numProps) = 0;
};

// Same parallel arrays as in SetCoderPropertiesOpt, under a separate ID, so a coder can support
// either one alone.
struct ICompressSetCoderProperties : IUnknown
{
  KEL_7Z_IID(0x04, 0x20)
  virtual HRESULT STDMETHODCALLTYPE SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props,
                                                       UInt32 numProps) = 0;
};

// Takes the property bytes that the matching encoder stored through WriteCoderProperties; size is
// their exact count.
struct ICompressSetDecoderProperties2 : IUnknown
{
  KEL_7Z_IID(0x04, 0x22)
  virtual HRESULT STDMETHODCALLTYPE SetDecoderProperties2(const Byte *data, UInt32 size) = 0;
};

struct ICompressWriteCoderProperties : IUnknown
{
  KEL_7Z_IID(0x04, 0x23)
  virtual HRESULT STDMETHODCALLTYPE WriteCoderProperties(ISequentialOutStream *outStream) = 0;
};

struct ICompressGetInStreamProcessedSize : IUnknown
{
  KEL_7Z_IID(0x04, 0x24)
  virtual HRESULT STDMETHODCALLTYPE GetInStreamProcessedSize(UInt64 *value) = 0;
};

struct ICompressSetCoderMt : IUnknown
{
  KEL_7Z_IID(0x04, 0x25)
  virtual HRESULT STDMETHODCALLTYPE SetNumberOfThreads(UInt32 numThreads) = 0;
};

struct ICompressSetFinishMode : IUnknown
{
  KEL_7Z_IID(0x04, 0x26)
  virtual HRESULT STDMETHODCALLTYPE SetFinishMode(UInt32 finishMode) = 0;
};

// Unlike GetInStreamProcessedSize, this names the input stream, as a coder with several inputs
// needs.
struct ICompressGetInStreamProcessedSize2 : IUnknown
{
  KEL_7Z_IID(0x04, 0x27)
  virtual HRESULT STDMETHODCALLTYPE GetInStreamProcessedSize2(UInt32 streamIndex, UInt64 *value) = 0;
};

struct ICompressGetSubStreamSize : IUnknown
{
  KEL_7Z_IID(0x04, 0x30)
  virtual HRESULT STDMETHODCALLTYPE GetSubStreamSize(UInt64 subStream, UInt64 *value) = 0;
};

// Sizes are set per stream index. The filter coder uses index 0 for its own block and passes each
// call on to the filter if that supports it.
struct ICompressSetBufSize : IUnknown
{
  KEL_7Z_IID(0x04, 0x35)
  virtual HRESULT STDMETHODCALLTYPE SetInBufSize(UInt32 streamIndex, UInt32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutBufSize(UInt32 streamIndex, UInt32 size) = 0;
};

struct ICompressFilter : IUnknown
{
  KEL_7Z_IID(0x04, 0x40)
  virtual HRESULT STDMETHODCALLTYPE Init() = 0;
  // Returns a byte count, not a result code. Up to size, it is the number of bytes converted in
  // place, and the rest must be offered again; 0 means nothing was converted; more than size means
  // that many bytes are needed before the block can be converted.
  virtual UInt32 STDMETHODCALLTYPE Filter(Byte *data, UInt32 size) = 0;
};

struct ICompressCodecsInfo : IUnknown
{
  KEL_7Z_IID(0x04, 0x60)
  virtual HRESULT STDMETHODCALLTYPE GetNumMethods(UInt32 *numMethods) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) = 0;
  // iid chooses the kind of object wanted. Tkel7zCompressCodecsInfo asks for ICompressCoder first
  // and for ICompressFilter only when that yields nothing.
  virtual HRESULT STDMETHODCALLTYPE CreateDecoder(UInt32 index, const GUID *iid, void **coder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateEncoder(UInt32 index, const GUID *iid, void **coder) = 0;
};

// Only pointers to IHasher are passed here, so the incomplete type is enough.
struct IHasher;

// Asked from the same host object as ICompressCodecsInfo. GetNumHashers returns the count itself
// and so cannot report an error.
struct IHashers : IUnknown
{
  KEL_7Z_IID(0x04, 0xC1)
  virtual UInt32 STDMETHODCALLTYPE GetNumHashers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHasherProp(UInt32 index, PROPID propID, PROPVARIANT *value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateHasher(UInt32 index, IHasher **hasher) = 0;
};

// ---------------------------------------------------------------- extension family
struct ICompressGetSubStreamProperties : IUnknown
{
  // The result is a plain IUnknown; the caller has to query it for the interface it wants to use.
  KEL_INTERFACE_ID(0xAC843F59, 0xFBC7, 0x46E9, 0x8E, 0xCF, 0x4C, 0x55, 0x54, 0x26, 0x59, 0xF9)
  virtual HRESULT STDMETHODCALLTYPE GetSubStreamProperties(UInt32 subStream, IUnknown **props) = 0;
};

struct ICompressSetFileMode : IUnknown
{
  KEL_INTERFACE_ID(0xF977E168, 0x5662, 0x4D8D, 0x9F, 0xE8, 0xBF, 0x97, 0x71, 0x8C, 0x21, 0x78)
  virtual HRESULT STDMETHODCALLTYPE SetFileMode(UInt32 mode) = 0;
};

// The Int32 is the answer itself, not a result code, so it must not be tested like an HRESULT.
struct ICompressGetOperationResult : IUnknown
{
  KEL_INTERFACE_ID(0x3606841B, 0xC37E, 0x4AF6, 0xA8, 0x47, 0xFC, 0x51, 0xBE, 0x84, 0x77, 0xEB)
  virtual Int32 STDMETHODCALLTYPE GetOperationResult() = 0;
};

// The flag is an Int32, not a bool, which keeps its size the same across compilers.
struct ICompressSetOutStreamFinal : IUnknown
{
  KEL_INTERFACE_ID(0x9368A1E2, 0x4AB5, 0x42F4, 0x99, 0xDB, 0x1E, 0x83, 0x63, 0xC3, 0xF9, 0x34)
  virtual HRESULT STDMETHODCALLTYPE SetOutStreamFinal(UInt32 outStreamIndex, Int32 flag) = 0;
};

struct ICompressCanCompress : IUnknown
{
  KEL_INTERFACE_ID(0xF0A2FFDA, 0x0038, 0x41A4, 0xBE, 0x2D, 0xC0, 0xDC, 0xE3, 0x1F, 0x67, 0x46)
  virtual HRESULT STDMETHODCALLTYPE CanCompress(Int32 item, ISequentialInStream *stream) = 0;
};

// Callback interface of ParseStream: declared with the parse extension.
struct ICompressParseCallback;

struct ICompressParse : IUnknown
{
  KEL_INTERFACE_ID(0xE87CA701, 0xEAF9, 0x4FF1, 0x99, 0x44, 0x9D, 0x3D, 0xFE, 0x9D, 0x82, 0x04)
  virtual HRESULT STDMETHODCALLTYPE ParseStream(Int32 item, ISequentialInStream *stream,
                                                ICompressParseCallback *callback) = 0;
};

struct ICompressRulesInfo : IUnknown
{
  KEL_INTERFACE_ID(0x86F3ABB6, 0x8B8E, 0x4A22, 0x84, 0xB8, 0x57, 0xFC, 0xEA, 0x6C, 0xA1, 0x1F)
  virtual UInt32 STDMETHODCALLTYPE GetNumberOfRules() = 0;
  // Both strings are BSTRs handed out through pointers, so under COM rules the caller frees them
  // with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE GetRule(IUnknown *intf, UInt32 index, BSTR *methodName,
                                            BSTR *methodChain) = 0;
};

// ---------------------------------------------------------------- internal interfaces
// Used only between the plug-in's own objects; errors are reported as results
// like the host-family ones.
struct Ikel7zCodecBufferedInStream : ISequentialInStream
{
  // Deriving from ISequentialInStream puts ReadBlock behind Read in the slot order, so the object
  // still serves wherever a plain input stream is expected. ReadBlock hands out a pointer to the
  // bytes where Read fills the caller's buffer.
  KEL_INTERFACE_ID(0x21EB8A59, 0xBB7B, 0x423D, 0x97, 0x02, 0x1E, 0xEE, 0xCC, 0xC7, 0xAC, 0xA0)
  virtual HRESULT STDMETHODCALLTYPE ReadBlock(const Byte **data, UInt32 *count) = 0;
};

// Writing in place takes two steps: GetWriteBuffer gives a pointer and the room behind it, then
// CommitWrite states how many bytes were put there, which cannot exceed freeCount.
struct Ikel7zCodecBufferedOutStream : ISequentialOutStream
{
  KEL_INTERFACE_ID(0x7B043800, 0xB887, 0x49CC, 0x99, 0x18, 0x9D, 0xD3, 0x02, 0x61, 0xE5, 0x25)
  virtual HRESULT STDMETHODCALLTYPE GetWriteBuffer(Byte **data, UInt32 *freeCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommitWrite(UInt32 count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
};

struct Ikel7zEncoderSubStream : ISequentialInStream
{
  KEL_INTERFACE_ID(0x2923883C, 0x302A, 0x4FD2, 0x93, 0x0C, 0x00, 0x18, 0x20, 0xD1, 0x08, 0xA7)
  virtual UInt32 STDMETHODCALLTYPE GetSubStreamIndex() = 0;
  virtual HRESULT STDMETHODCALLTYPE NextSubStream() = 0;
};

// Each derivation step appends slots. After the three of IUnknown come Read, GetSubStreamIndex,
// NextSubStream and GetSignatureSize, so a method added to a base would shift the ones below it.
struct Ikel7zSignatureEncoderSubStream : Ikel7zEncoderSubStream
{
  KEL_INTERFACE_ID(0x6B423E4D, 0x6331, 0x4D24, 0x8E, 0x66, 0xFD, 0xA5, 0x7D, 0x64, 0xA6, 0x90)
  virtual UInt32 STDMETHODCALLTYPE GetSignatureSize() = 0;
};
