/*
 * Converts numbers and record entries to and from the bytes of the record list. The append
 * functions add an entry field by field to a byte vector; the reader pulls the same fields, in the
 * same order, from its source callback and keeps no position of its own. After the head of a
 * filtered record the caller therefore has to read the method and then the properties, or their
 * bytes would be taken for the next head.
 */
#include "kel7zWavPackRecords.h"

#include "../../boundary/kel7zUtils.h"

UInt32 kelEncodeNumber(UInt64 value, Byte *out)
{
  // i leading one-bits announce i low bytes after the first byte.
  for (UInt32 i = 0; i < 8; i++)
  {
    if (value < (UInt64(1) << (7 * (i + 1))))
    {
      // The cast keeps the low byte, which has i leading ones. For 300, i is 1: the first byte is
      // 0x80 | 1 = 0x81 and the tail is 0x2C.
      const Byte mask = Byte(0xFF00 >> i);
      out[0] = Byte(mask | Byte(value >> (8 * i)));
      for (UInt32 k = 0; k < i; k++)
        out[1 + k] = Byte(value >> (8 * k));
      return i + 1;
    }
  }
  out[0] = 0xFF;
  for (UInt32 k = 0; k < 8; k++)
    out[1 + k] = Byte(value >> (8 * k));
  return 9;
}

UInt32 kelNumberTailSize(Byte first)
{
  UInt32 n = 0;
  while (n < 8 && (first & (0x80 >> n)))
    n++;
  return n;
}

UInt64 kelDecodeNumber(Byte first, const Byte *tail)
{
  const UInt32 n = kelNumberTailSize(first);
  UInt64 low = 0;
  for (UInt32 k = 0; k < n; k++)
    low |= UInt64(tail[k]) << (8 * k);
  // With 7 or 8 tail bytes the first byte holds no value bits, and for 8 the shift below would be
  // by 64, which is undefined.
  if (n >= 7)
    return low;
  const UInt64 high = first & ((0x80u >> n) - 1);
  return low + (high << (8 * n));
}

void kelAppendNumber(std::vector<Byte> &out, UInt64 value)
{
  Byte buf[kelMaxNumberSize];
  const UInt32 n = kelEncodeNumber(value, buf);
  out.insert(out.end(), buf, buf + n);
}

void kelAppendRecord(std::vector<Byte> &out, Byte kind, UInt64 length)
{
  out.push_back(kind);
  kelAppendNumber(out, length);
}

void kelAppendFilterRecord(std::vector<Byte> &out, UInt64 length, UInt64 methodID, const Byte *props,
                           size_t propCount)
{
  kelAppendRecord(out, kelRecordFiltered, length);
  kelAppendNumber(out, methodID);
  kelAppendNumber(out, propCount);
  out.insert(out.end(), props, props + propCount);
}

// ---------------------------------------------------------------- reading
void TkelRecordListReader::ReadExactly(void *data, UInt32 size)
{
  if (size > 0 && FSource(data, size) != size)
    RaiseHResult(S_FALSE);
}

UInt64 TkelRecordListReader::ReadNumber()
{
  Byte first = 0;
  ReadExactly(&first, 1);
  Byte tail[kelMaxNumberSize - 1];
  ReadExactly(tail, kelNumberTailSize(first));
  return kelDecodeNumber(first, tail);
}

bool TkelRecordListReader::NextHead(TkelRecordHead &head)
{
  // Only here, before a kind byte, may the list end; ReadExactly treats any later end as damage.
  if (FSource(&head.Kind, 1) == 0)
    return false;
  head.Length = ReadNumber();
  if (head.Length == 0)
    RaiseHResult(S_FALSE);
  return true;
}

UInt64 TkelRecordListReader::ReadFilterMethod()
{
  const UInt64 methodID = ReadNumber();
  if (methodID != kelFilterMethodID)
    RaiseHResult(S_FALSE);
  return methodID;
}

UInt32 TkelRecordListReader::ReadFilterProps(Byte *props)
{
  const UInt64 count = ReadNumber();
  // Checked before the count is narrowed and used, so that the read stays within props.
  if (count > kelMaxFilterProps)
    RaiseHResult(S_FALSE);
  ReadExactly(props, UInt32(count));
  return UInt32(count);
}
