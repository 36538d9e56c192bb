/*
 * Pairs the encoder and decoder classes of each method in one row. A registration looks for a row
 * whose opposite side has the same method ID and fills it, or else appends a new row, so either
 * side may come first. Only pointers are stored, so the class objects must outlive the table.
 */
#include "kel7zCodecTable.h"

namespace
{
// Row index = method index the host uses. Written only at start-up.
TkelRegistryList<Tkel7zCodecClassRec> &CodecTable()
{
  // Built on first use, so a registration made during static initialisation finds the table ready.
  static TkelRegistryList<Tkel7zCodecClassRec> table;
  return table;
}
} // namespace

void RegisterEncoderClass(const Tkel7zCodecClass *cls)
{
  CheckPointer(cls);
  RegisterObjectClass(cls);
  TkelRegistryList<Tkel7zCodecClassRec> &table = CodecTable();
  const UInt64 id = cls->GetMethodID();
  for (size_t i = 0; i < table.Count(); ++i)
    if (table[i].DecoderClass && table[i].DecoderClass->GetMethodID() == id)
    {
      // An encoder already in this row is replaced.
      table[i].EncoderClass = cls;
      return;
    }
  Tkel7zCodecClassRec rec;
  rec.EncoderClass = cls;
  table.Add(rec);
}

void RegisterDecoderClass(const Tkel7zCodecClass *cls)
{
  CheckPointer(cls);
  RegisterObjectClass(cls);
  TkelRegistryList<Tkel7zCodecClassRec> &table = CodecTable();
  const UInt64 id = cls->GetMethodID();
  for (size_t i = 0; i < table.Count(); ++i)
    if (table[i].EncoderClass && table[i].EncoderClass->GetMethodID() == id)
    {
      table[i].DecoderClass = cls;
      return;
    }
  Tkel7zCodecClassRec rec;
  rec.DecoderClass = cls;
  table.Add(rec);
}

size_t CodecCount() { return CodecTable().Count(); }

const Tkel7zCodecClassRec &CodecAt(size_t index)
{
  CheckArgument(index < CodecTable().Count());
  return CodecTable()[index];
}

void ClearCodecTable() { CodecTable().Clear(); }
