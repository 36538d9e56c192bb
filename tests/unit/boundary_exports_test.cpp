// The plug-in's exports as a host calls them: method properties, creation and
// its failures, the interfaces the created codecs answer, reference counts
// across interfaces, the module properties, a plug-in without the WavPack
// library beside it, and a start-up that runs out of memory part-way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>

#include "failing_new/kelFailingNew.h"
#include "kelTestPlugin.h"
#include "kelHostString.h"
#include "platform/kelOleStr.h"

namespace
{
// Method 0 reports this one ID for both property 2 and property 3, so its encoder and decoder
// share it. In CreateObject the class ID alone therefore does not tell them apart, and the
// interface asked for decides as well.
constexpr GUID WavPack2ClassID = {0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};
// Reported for property 2 of method 1 alone; its property 3 stays empty because that method has no
// encoder.
constexpr GUID ZipWavPackClassID = {0xD6C58045, 0x4C11, 0x4983, {0xA4, 0x8F, 0xBA, 0x8E, 0xC7, 0x30, 0x0E, 0x74}};
constexpr GUID UnknownClassID = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID IID_ICompressParameterSet = {0x98EBF028, 0xCD74, 0x4006, {0xB9, 0x37, 0x03, 0xDA, 0x39, 0xA1, 0xC7, 0x8C}};

// A value slot with garbage in it, as a host may pass.
PROPVARIANT Garbage()
{
  PROPVARIANT v;
  // Every byte becomes 0x5A, so vt reads 0x5A5A, which is none of the types expected below. A call
  // that returns S_OK without writing the slot then fails the type check, even for properties
  // whose answer is VT_EMPTY.
  std::memset(&v, 0x5A, sizeof v);
  return v;
}

// The length is given explicitly because a GUID may hold zero bytes, which would end a plain C
// string early.
std::string GuidBytes(const GUID &g) { return std::string(reinterpret_cast<const char *>(&g), 16); }

// Queries obj for each listed interface and gives back every reference it gets, so the object's
// count is the same afterwards. The caller keeps its own reference and must still release it.
void ExpectInterfaces(IUnknown *obj, const std::vector<std::pair<const char *, GUID>> &answers,
                      const std::vector<std::pair<const char *, GUID>> &refuses)
{
  for (const auto &a : answers)
  {
    void *p = nullptr;
    EXPECT_EQ(obj->QueryInterface(a.second, &p), S_OK) << a.first;
    if (p)
      static_cast<IUnknown *>(p)->Release();
  }
  for (const auto &r : refuses)
  {
    // Starts non-null so that the null check below proves the refusal cleared the pointer.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(obj->QueryInterface(r.second, &p), E_NOINTERFACE) << r.first;
    EXPECT_EQ(p, nullptr) << r.first;
  }
}

// Pairs the interface's name, as text for failure messages, with its GUID.
#define NAMED_IID(I) std::make_pair(#I, IIDOf<I>())
} // namespace

TEST(Exports, MethodCount)
{
  TkelCodecLibrary &lib = kelPlugin();
  UInt32 n = 99;
  ASSERT_EQ(lib.GetNumberOfMethods(&n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(lib.GetNumberOfMethods(nullptr), E_POINTER);
}

TEST(Exports, MethodProperties)
{
  struct Case
  {
    UInt32 index;
    PROPID id;
    VARTYPE vt;
    UInt64 number;     // VT_UI8 / VT_UI4 / VT_BOOL (as signed 16 bits)
    std::string bytes; // VT_BSTR content (GUIDs: their 16 bytes)
  };
  // Names are compared as raw wchar_t storage without the terminator: L"WavPack2" has 8
  // characters, so 32 bytes where wchar_t takes 4 bytes and 16 where it takes 2.
  const std::wstring wp2 = L"WavPack2", wp = L"WavPack";
  // A property that a method lacks is still answered with S_OK and VT_EMPTY, as is the unknown ID
  // 0xFFFF. Only a bad index or a null pointer is an error, and those are checked after the loop.
  const Case cases[] = {
      {0, 0, VT_UI8, 0x04F71201, ""},
      {1, 0, VT_UI8, 0x040161, ""},
      {0, 1, VT_BSTR, 0, std::string((const char *)wp2.data(), wp2.size() * sizeof(wchar_t))},
      {1, 1, VT_BSTR, 0, std::string((const char *)wp.data(), wp.size() * sizeof(wchar_t))},
      {0, 2, VT_BSTR, 0, GuidBytes(WavPack2ClassID)},
      {0, 3, VT_BSTR, 0, GuidBytes(WavPack2ClassID)},
      {1, 2, VT_BSTR, 0, GuidBytes(ZipWavPackClassID)},
      {1, 3, VT_EMPTY, 0, ""},
      {0, 4, VT_UI4, 3, ""},
      {0, 5, VT_EMPTY, 0, ""},
      {1, 4, VT_EMPTY, 0, ""},
      {1, 5, VT_EMPTY, 0, ""},
      {0, 6, VT_EMPTY, 0, ""},
      {0, 7, VT_BOOL, UInt64(-1), ""},
      {0, 8, VT_BOOL, UInt64(-1), ""},
      {1, 7, VT_BOOL, UInt64(-1), ""},
      {1, 8, VT_BOOL, 0, ""},
      {0, 9, VT_EMPTY, 0, ""},
      {0, 10, VT_EMPTY, 0, ""},
      {1, 0xFFFF, VT_EMPTY, 0, ""},
  };
  TkelCodecLibrary &lib = kelPlugin();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "method " << c.index << " property " << c.id);
    // A fresh slot for each row, so a value left by the row before cannot pass for an answer.
    PROPVARIANT v = Garbage();
    ASSERT_EQ(lib.GetMethodProperty(c.index, c.id, &v), S_OK);
    // Stops the test on a wrong type, because the switch below reads the union member and frees
    // the string according to the expected type.
    ASSERT_EQ(v.vt, c.vt);
    switch (c.vt)
    {
    case VT_UI8: EXPECT_EQ(v.uhVal, c.number); break;
    case VT_UI4: EXPECT_EQ(v.ulVal, UInt32(c.number)); break;
    // The 64-bit number narrows to 16 signed bits: UInt64(-1) becomes -1, which is VARIANT_TRUE,
    // and 0 stays false.
    case VT_BOOL: EXPECT_EQ(v.boolVal, VARIANT_BOOL(c.number)); break;
    case VT_BSTR:
      EXPECT_EQ(SysStringByteLen(v.bstrVal), c.bytes.size());
      // The length comes from the string's stored byte count, since a GUID carried in a BSTR is 16
      // raw bytes and not text.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.bstrVal), SysStringByteLen(v.bstrVal)), c.bytes);
      // The caller owns the returned string, so it is freed here, after its last use.
      kelHostFreeString(v.bstrVal);
      break;
    default: break;
    }
  }
  PROPVARIANT v = Garbage();
  EXPECT_EQ(lib.GetMethodProperty(2, 0, &v), E_INVALIDARG);
  // As a signed number this index would be -1, which a signed comparison with the method count
  // would let through.
  EXPECT_EQ(lib.GetMethodProperty(0xFFFFFFFF, 1, &v), E_INVALIDARG);
  EXPECT_EQ(lib.GetMethodProperty(0, 0, nullptr), E_POINTER);
}

TEST(Exports, CreateObjectResults)
{
  TkelCodecLibrary &lib = kelPlugin();
  struct Case
  {
    const char *name;
    const GUID *clsid;
    const GUID *iid;
    HRESULT expect;
  } cases[] = {
      {"encoder by class ID", &WavPack2ClassID, &IIDOf<ICompressCoder2>(), S_OK},
      {"ZIP decoder by class ID", &ZipWavPackClassID, &IIDOf<ICompressCoder>(), S_OK},
      {"unknown class", &UnknownClassID, &IIDOf<ICompressCoder>(), E_NOINTERFACE},
      {"interface no class of the ID offers", &ZipWavPackClassID, &IIDOf<ICompressCoder2>(), E_NOINTERFACE},
      {"null class ID", nullptr, &IIDOf<ICompressCoder>(), E_POINTER},
      {"null interface ID", &WavPack2ClassID, nullptr, E_POINTER},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Non-null at the start, so every refusal has to clear it to pass the null check.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(lib.CreateObject(c.clsid, c.iid, &out), c.expect);
    if (c.expect == S_OK)
    {
      ASSERT_NE(out, nullptr);
      // The caller owns the only reference.
      EXPECT_EQ(static_cast<IUnknown *>(out)->Release(), 0u);
    }
    else
      EXPECT_EQ(out, nullptr);
  }
  // With nowhere to store the object the call must fail, even though the class and interface are
  // valid.
  EXPECT_EQ(lib.CreateObject(&WavPack2ClassID, &IIDOf<ICompressCoder2>(), nullptr), E_POINTER);

  // With the shared class ID, ICompressCoder2 makes the encoder (registered first).
  void *out = nullptr;
  ASSERT_EQ(lib.CreateObject(&WavPack2ClassID, &IIDOf<ICompressCoder2>(), &out), S_OK);
  // These two interfaces tell the classes apart: the encoder takes coder properties and refuses
  // decoder properties, while the decoder does the reverse.
  ExpectInterfaces(static_cast<IUnknown *>(out), {NAMED_IID(ICompressSetCoderProperties)},
                   {NAMED_IID(ICompressSetDecoderProperties2)});
  static_cast<IUnknown *>(out)->Release();
}

TEST(Exports, CreateEncoderAndDecoderResults)
{
  TkelCodecLibrary &lib = kelPlugin();
  // An index past the table gives E_INVALIDARG, while a valid index without a matching class or
  // interface gives E_NOINTERFACE. The two must stay distinct, also for method 1, whose row exists
  // but has no encoder.
  struct Case
  {
    const char *name;
    bool encoder;
    UInt32 index;
    const GUID *iid;
    HRESULT expect;
  } cases[] = {
      {"WavPack2 encoder", true, 0, &IIDOf<ICompressCoder2>(), S_OK},
      {"WavPack2 decoder", false, 0, &IIDOf<ICompressCoder2>(), S_OK},
      {"ZIP decoder", false, 1, &IIDOf<ICompressCoder>(), S_OK},
      {"ZIP method has no encoder", true, 1, &IIDOf<ICompressCoder>(), E_NOINTERFACE},
      {"ZIP method has no encoder, any interface", true, 1, &IIDOf<IUnknown>(), E_NOINTERFACE},
      {"encoder refuses ICompressCoder", true, 0, &IIDOf<ICompressCoder>(), E_NOINTERFACE},
      {"ZIP decoder refuses ICompressCoder2", false, 1, &IIDOf<ICompressCoder2>(), E_NOINTERFACE},
      {"index past the table", false, 2, &IIDOf<ICompressCoder>(), E_INVALIDARG},
      {"index past the table (encoder)", true, 2, &IIDOf<ICompressCoder>(), E_INVALIDARG},
      {"null interface ID", false, 0, nullptr, E_POINTER},
      {"family fallback to a parameter set", true, 0, &IID_ICompressParameterSet, S_OK},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    void *out = reinterpret_cast<void *>(1);
    const HRESULT r = c.encoder ? lib.CreateEncoder(c.index, c.iid, &out) : lib.CreateDecoder(c.index, c.iid, &out);
    EXPECT_EQ(r, c.expect);
    if (r == S_OK)
    {
      ASSERT_NE(out, nullptr);
      // A count of 0 after one Release shows that creation left no extra reference behind,
      // including when the object was reached through the parameter set fallback.
      EXPECT_EQ(static_cast<IUnknown *>(out)->Release(), 0u);
    }
    else
      EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(lib.CreateEncoder(0, &IIDOf<ICompressCoder2>(), nullptr), E_POINTER);
  EXPECT_EQ(lib.CreateDecoder(0, &IIDOf<ICompressCoder2>(), nullptr), E_POINTER);
}

TEST(Exports, InterfacesOfTheCodecs)
{
  TkelCodecLibrary &lib = kelPlugin();
  IUnknown *enc = nullptr;
  // The pointer stored is really an ICompressCoder2; it can be held as IUnknown because every COM
  // interface begins with the IUnknown methods.
  ASSERT_EQ(lib.CreateEncoder(0, &IIDOf<ICompressCoder2>(), (void **)&enc), S_OK);
  ExpectInterfaces(enc,
                   {NAMED_IID(ICompressCoder2), NAMED_IID(ICompressSetCoderProperties),
                    NAMED_IID(ICompressWriteCoderProperties), NAMED_IID(ICompressSetCoderPropertiesOpt),
                    NAMED_IID(ICompressSetFileMode), NAMED_IID(ICompressGetInStreamProcessedSize2),
                    NAMED_IID(ICompressSetBufSize), NAMED_IID(ICompressSetOutStreamFinal),
                    NAMED_IID(ICompressSetFinishMode), NAMED_IID(ICompressSetCoderMt),
                    NAMED_IID(ICompressCanCompress), NAMED_IID(ICompressParse), NAMED_IID(ICompressRulesInfo),
                    NAMED_IID(IUnknown)},
                   {NAMED_IID(ICompressCoder), NAMED_IID(ICompressSetDecoderProperties2)});
  enc->Release();

  IUnknown *zip = nullptr;
  ASSERT_EQ(lib.CreateDecoder(1, &IIDOf<ICompressCoder>(), (void **)&zip), S_OK);
  // The ZIP decoder is a one-stream coder, so it answers ICompressCoder and refuses
  // ICompressCoder2, the opposite of both method 0 codecs.
  ExpectInterfaces(zip,
                   {NAMED_IID(ICompressCoder), NAMED_IID(ICompressGetInStreamProcessedSize),
                    NAMED_IID(ICompressSetDecoderProperties2), NAMED_IID(ICompressSetFinishMode)},
                   {NAMED_IID(ICompressCoder2), NAMED_IID(ICompressSetCoderProperties)});
  zip->Release();

  IUnknown *dec = nullptr;
  ASSERT_EQ(lib.CreateDecoder(0, &IIDOf<ICompressCoder2>(), (void **)&dec), S_OK);
  ExpectInterfaces(dec,
                   {NAMED_IID(ICompressCoder2), NAMED_IID(ICompressSetDecoderProperties2),
                    NAMED_IID(ICompressGetInStreamProcessedSize2), NAMED_IID(ICompressGetOperationResult)},
                   {NAMED_IID(ICompressCoder), NAMED_IID(ICompressSetCoderProperties)});
  dec->Release();
}

TEST(Exports, ReferenceCountsAcrossInterfaces)
{
  TkelCodecLibrary &lib = kelPlugin();
  ICompressCoder2 *coder = nullptr;
  ASSERT_EQ(lib.CreateEncoder(0, &IIDOf<ICompressCoder2>(), (void **)&coder), S_OK);
  ICompressSetCoderProperties *props = nullptr;
  ASSERT_EQ(coder->QueryInterface(IIDOf<ICompressSetCoderProperties>(), (void **)&props), S_OK);
  // Different addresses show that the two pointers are separate interfaces of one object, which is
  // what makes the shared count below worth checking.
  EXPECT_NE((void *)props, (void *)coder);
  // Creation gave 1 and the query 2, so this makes 3.
  EXPECT_EQ(props->AddRef(), 3u);
  EXPECT_EQ(coder->Release(), 2u); // AddRef through one, Release through the other
  IUnknown *id1 = nullptr, *id2 = nullptr;
  ASSERT_EQ(props->QueryInterface(IIDOf<IUnknown>(), (void **)&id1), S_OK);
  ASSERT_EQ(coder->QueryInterface(IIDOf<IUnknown>(), (void **)&id2), S_OK);
  // COM identity: a query for IUnknown must give the same pointer whichever interface it is asked
  // through. The two queries also raise the count from 2 to 4, which the releases below bring down
  // to 0.
  EXPECT_EQ(id1, id2);
  EXPECT_EQ(id1->Release(), 3u);
  EXPECT_EQ(id2->Release(), 2u);
  EXPECT_EQ(props->Release(), 1u);
  EXPECT_EQ(coder->Release(), 0u);
}

TEST(Exports, ModuleProperties)
{
  TkelCodecLibrary &lib = kelPlugin();
  // The export is held as a function pointer, so it must be present before it is called.
  ASSERT_NE(lib.GetModuleProp, nullptr);
  struct Case
  {
    PROPID id;
    VARTYPE vt;
    UInt32 value;
  } cases[] = {{0, VT_UI4, 0}, {1, VT_UI4, 0x00010000}, {2, VT_EMPTY, 0}, {100, VT_EMPTY, 0}};
  // Unknown property IDs such as 2 and 100 succeed and set the slot to VT_EMPTY.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    PROPVARIANT v = Garbage();
    ASSERT_EQ(lib.GetModuleProp(c.id, &v), S_OK);
    EXPECT_EQ(v.vt, c.vt);
    // The number is compared only for rows that have one; the rest of an empty slot carries no
    // meaning.
    if (c.vt == VT_UI4)
    {
      EXPECT_EQ(v.ulVal, c.value);
    }
  }
  EXPECT_EQ(lib.GetModuleProp(0, nullptr), E_POINTER);
}

TEST(Exports, SetCodecs)
{
  TkelCodecLibrary &lib = kelPlugin();
  EXPECT_EQ(lib.SetCodecs(kelHostCodecsInfo()), S_OK);
  EXPECT_EQ(lib.SetCodecs(kelHostCodecsInfo()), S_OK); // replaces the list
  // A null list is accepted too, and coming last it leaves no list set when the test ends.
  EXPECT_EQ(lib.SetCodecs(nullptr), S_OK);
}

// The plug-in file without WavPack/libwavpack.so beside it offers nothing.
TEST(Exports, WithoutTheWavPackLibraryNothingIsRegistered)
{
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(kelTempDir()) / "nolib";
  fs::create_directories(dir);
  // The plug-in is copied because loading the original path again would return the instance
  // already in memory, with its methods registered. The handle comparison below confirms that this
  // is a separate one.
  const fs::path copy = dir / "Quenvar.so";
  fs::copy_file(QUENVAR_PLUGIN_PATH, copy, fs::copy_options::overwrite_existing);
  TkelCodecLibrary lib;
  std::string err;
  ASSERT_TRUE(lib.Load(copy.string(), &err)) << err;
  ASSERT_NE(lib.Handle, kelPlugin().Handle);
  UInt32 n = 99;
  ASSERT_EQ(lib.GetNumberOfMethods(&n), S_OK);
  EXPECT_EQ(n, 0u);
  PROPVARIANT v = Garbage();
  EXPECT_EQ(lib.GetMethodProperty(0, 0, &v), E_INVALIDARG);
  void *out = reinterpret_cast<void *>(1);
  // CreateObject looks for a class and so answers E_NOINTERFACE when none is registered; the calls
  // by index answer E_INVALIDARG because even index 0 lies past the empty table.
  EXPECT_EQ(lib.CreateObject(&WavPack2ClassID, &IIDOf<ICompressCoder2>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(lib.CreateObject(&WavPack2ClassID, &IID_ICompressParameterSet, &out), E_NOINTERFACE);
  EXPECT_EQ(lib.CreateDecoder(0, &IIDOf<ICompressCoder>(), &out), E_INVALIDARG);
  EXPECT_EQ(lib.SetCodecs(nullptr), S_OK);
  PROPVARIANT m = Garbage();
  // Module properties do not depend on any method being registered.
  EXPECT_EQ(lib.GetModuleProp(0, &m), S_OK);
  EXPECT_EQ(m.vt, VT_UI4);
  lib.Unload();
}

// A start-up that fails part-way (memory short at its k-th allocation, for every
// k it makes) fails that call, and the next call starts the plug-in completely,
// with each class registered once: the same two methods as ever, the ZIP
// decoder not in a second row.
TEST(Exports, StartUpThatRunsOutOfMemoryLeavesNothingHalfDone)
{
#ifdef _WIN32
  GTEST_SKIP() << "a Windows DLL keeps its own operator new: the test's failing one does not reach the plug-in";
#endif
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(kelTempDir()) / "startup";
  fs::create_directories(dir / "WavPack");
  const fs::path copy = dir / "Quenvar.so";
  fs::copy_file(QUENVAR_PLUGIN_PATH, copy, fs::copy_options::overwrite_existing);
  // The link is made only when absent, since creating it over an existing one throws.
  if (!fs::exists(dir / "WavPack" / "libwavpack.so"))
    fs::create_symlink(QUENVAR_WAVPACK_LIBRARY, dir / "WavPack" / "libwavpack.so");
  int failedStartUps = 0;
  bool completed = false;
  // Each round lets the start-up get one allocation further. The limit of 500 ends the loop if it
  // never completes, which the check after the loop then reports.
  for (long k = 0; k < 500 && !completed; ++k)
  {
    SCOPED_TRACE(k);
    // Each round loads the plug-in anew and unloads it at the end, so its first call is again the
    // one that starts it up.
    TkelCodecLibrary lib;
    std::string err;
    ASSERT_TRUE(lib.Load(copy.string(), &err)) << err;
    UInt32 n = 99;
    // Armed after loading and right before the first call, so that the failure falls into the
    // start-up and not into the loader or the test's own strings.
    GkelFailAfter = k;
    const HRESULT first = lib.GetNumberOfMethods(&n);
    // Read before disarming: the -1 written next would look like a failure that had fired, and the
    // loop would never see completion.
    completed = GkelFailAfter >= 0; // the armed allocation never came
    // Disarmed before any check runs, because the test framework allocates memory too.
    GkelFailAfter = -1;
    if (completed)
    {
      EXPECT_EQ(first, S_OK);
    }
    else
    {
      EXPECT_EQ(first, E_OUTOFMEMORY);
      failedStartUps++;
    }
    // The same loaded instance is asked again, so this call has to finish what the failed one
    // began.
    ASSERT_EQ(lib.GetNumberOfMethods(&n), S_OK);
    EXPECT_EQ(n, 2u);
    PROPVARIANT v = Garbage();
    ASSERT_EQ(lib.GetMethodProperty(1, 0, &v), S_OK);
    EXPECT_EQ(v.uhVal, 0x040161u);
    void *out = nullptr;
    // A method count alone could come from a table filled without a working library, so an encoder
    // is created as well.
    ASSERT_EQ(lib.CreateEncoder(0, &IIDOf<ICompressCoder2>(), &out), S_OK);
    static_cast<IUnknown *>(out)->Release();
    lib.Unload();
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failedStartUps, 5); // the failures fell inside the start-up
}
