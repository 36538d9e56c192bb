// The codec table and the object registry: how encoder and decoder classes of
// one method share a row, the class-level answers of a codec class, and which
// object CreateObject makes when several classes share a class ID.
#include <gtest/gtest.h>

#include "framework/kel7zCodecTable.h"
#include "framework/kel7zDecoder.h"
#include "framework/kel7zEncoder.h"

namespace
{
// These are namespace-scope objects because a reference used as a template argument needs an
// object with static storage.
constexpr GUID FamilyA = {0xA0000001, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID FamilyB = {0xB0000002, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};

// Two encoders with the same method but different class IDs are separate types, each with its own
// class object. The stream count of 3 differs from the default of 1, so a test can tell that the
// class's own answer was used.
template <UInt64 Method, const GUID &Clsid>
class TEnc : public Tkel7zEncoder2
{
public:
  static GUID ClassID() { return Clsid; }
  static UInt64 MethodID() { return Method; }
  static std::wstring MethodName() { return L"Enc" + std::to_wstring(Method); }
  static UInt32 PackStreamCount() { return 3; }
};

template <UInt64 Method, const GUID &Clsid>
class TDec : public Tkel7zDecoder
{
public:
  static GUID ClassID() { return Clsid; }
  static UInt64 MethodID() { return Method; }
  static std::wstring MethodName() { return L"Dec" + std::to_wstring(Method); }
};

// Clears both registries around each test.
class CodecTable : public testing::Test
{
protected:
  // The registries are shared by the whole process. Clearing them first gives exact counts
  // whatever was registered before, and clearing them afterwards leaves no test classes behind for
  // other tests.
  void SetUp() override
  {
    ClearCodecTable();
    ClearObjectRegistry();
  }
  void TearDown() override
  {
    ClearCodecTable();
    ClearObjectRegistry();
  }
};
} // namespace

TEST_F(CodecTable, RowsJoinByMethodID)
{
  // Each class has a single static Instance, so the checks below can compare addresses.
  const Tkel7zCodecClass *decA = &TkelCodecClassOf<TDec<10, FamilyA>>::Instance;
  const Tkel7zCodecClass *encA = &TkelCodecClassOf<TEnc<10, FamilyA>>::Instance;
  const Tkel7zCodecClass *encA2 = &TkelCodecClassOf<TEnc<10, FamilyB>>::Instance;
  const Tkel7zCodecClass *decB = &TkelCodecClassOf<TDec<20, FamilyB>>::Instance;
  const Tkel7zCodecClass *encC = &TkelCodecClassOf<TEnc<30, FamilyA>>::Instance;
  const Tkel7zCodecClass *decC = &TkelCodecClassOf<TDec<30, FamilyA>>::Instance;

  RegisterDecoderClass(decA);
  RegisterEncoderClass(encA);  // joins the decoder's row
  RegisterDecoderClass(decB);  // a row of its own
  RegisterEncoderClass(encA2); // replaces the encoder of method 10
  RegisterEncoderClass(encC);
  RegisterDecoderClass(decC);

  // Six registrations give three rows, in the order in which each method was first seen: 10, 20,
  // 30. For method 30 the encoder came first, so either side can open a row.
  ASSERT_EQ(CodecCount(), 3u);
  EXPECT_EQ(CodecAt(0).DecoderClass, decA);
  // The new encoder has class ID FamilyB and the decoder FamilyA, yet they share the row: the
  // method ID alone decides.
  EXPECT_EQ(CodecAt(0).EncoderClass, encA2);
  EXPECT_EQ(CodecAt(1).DecoderClass, decB);
  EXPECT_EQ(CodecAt(1).EncoderClass, nullptr);
  EXPECT_EQ(CodecAt(2).EncoderClass, encC);
  EXPECT_EQ(CodecAt(2).DecoderClass, decC);
  // The replaced encA still counts here, since replacing it in the table does not remove it from
  // the object registry.
  EXPECT_EQ(ObjectClassCount(), 6u); // every registration is a creatable class too
  EXPECT_THROW(CodecAt(3), EArgumentException);
}

TEST_F(CodecTable, ClassLevelAnswers)
{
  const Tkel7zCodecClass &enc = TkelCodecClassOf<TEnc<0x04F71201, FamilyA>>::Instance;
  const Tkel7zCodecClass &dec = TkelCodecClassOf<TDec<0x040161, FamilyB>>::Instance;
  EXPECT_TRUE(enc.IsEncoder());
  EXPECT_FALSE(dec.IsEncoder());
  EXPECT_EQ(enc.GetMethodID(), 0x04F71201u);
  // MethodName writes the number in decimal: 0x04F71201 is 83300865.
  EXPECT_EQ(enc.GetMethodName(), L"Enc83300865");
  EXPECT_EQ(enc.GetEncoderClassID(), FamilyA);
  // A class knows only its own side, and the ID of the other side is GUID_NULL.
  EXPECT_EQ(enc.GetDecoderClassID(), GUID_NULL);
  EXPECT_EQ(dec.GetDecoderClassID(), FamilyB);
  EXPECT_EQ(dec.GetEncoderClassID(), GUID_NULL);
  EXPECT_EQ(enc.GetPackStreamCount(), 3u);
  EXPECT_EQ(enc.GetUnpackStreamCount(), 1u);
  EXPECT_EQ(dec.GetPackStreamCount(), 1u);
  EXPECT_EQ(enc.GetParameterSet(), nullptr);
  Tkel7zObject *obj = enc.CreateInstance();
  // The smart pointer keeps the new object alive during the query. The query adds a reference of
  // its own, which is released separately.
  TkelComPtr<IUnknown> hold(static_cast<IUnknown *>(obj));
  void *p = nullptr;
  EXPECT_EQ(hold->QueryInterface(IIDOf<ICompressCoder2>(), &p), S_OK);
  static_cast<IUnknown *>(p)->Release();
}

TEST_F(CodecTable, CreateObjectPicksTheFirstClassOfferingTheInterface)
{
  // Both classes have the ID FamilyA, with the decoder first. A request for ICompressCoder2 must
  // therefore pass over the decoder and go on to the encoder instead of failing at the first match
  // by ID.
  RegisterDecoderClass(&TkelCodecClassOf<TDec<10, FamilyA>>::Instance);
  RegisterEncoderClass(&TkelCodecClassOf<TEnc<20, FamilyA>>::Instance);
  struct Case
  {
    const char *name;
    GUID clsid;
    GUID iid;
    HRESULT expect;
    bool expectEncoder;
  } cases[] = {
      {"decoder interface: the decoder", FamilyA, IIDOf<ICompressCoder>(), S_OK, false},
      {"encoder interface: the encoder registered later", FamilyA, IIDOf<ICompressCoder2>(), S_OK, true},
      {"interface neither offers", FamilyA, IIDOf<ICompressFilter>(), E_NOINTERFACE, false},
      {"no class with the ID", FamilyB, IIDOf<ICompressCoder>(), E_NOINTERFACE, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Starts as a non-null value, so the check on failure proves that the function sets the output
    // to null itself.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(CreateObjectFromRegistry(&c.clsid, &c.iid, &out), c.expect);
    if (c.expect != S_OK)
    {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    IUnknown *unk = static_cast<IUnknown *>(out);
    void *q = nullptr;
    // Of the two classes only the encoder offers this interface, so the query tells which one was
    // created.
    EXPECT_EQ(unk->QueryInterface(IIDOf<ICompressSetCoderProperties>(), &q) == S_OK, c.expectEncoder);
    if (q)
      static_cast<IUnknown *>(q)->Release();
    // A result of 0 shows that the caller held the one reference left. The query's reference has
    // to be released first, or the count would be 1.
    EXPECT_EQ(unk->Release(), 0u);
  }
  void *out = nullptr;
  // A null interface ID or output pointer raises an exception here, unlike an unknown class or
  // interface, which comes back as E_NOINTERFACE.
  EXPECT_THROW(CreateObjectFromRegistry(&FamilyA, nullptr, &out), EInvalidPointer);
  EXPECT_THROW(CreateObjectFromRegistry(&FamilyA, &IIDOf<ICompressCoder>(), nullptr), EInvalidPointer);
}
