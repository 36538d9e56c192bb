// The codec table: one row per method, index = the method index the host uses.
#pragma once

#include <cstddef>

#include "kel7zCodecClass.h"

struct Tkel7zCodecClassRec
{
  const Tkel7zCodecClass *EncoderClass = nullptr;
  const Tkel7zCodecClass *DecoderClass = nullptr;
};

void RegisterEncoderClass(const Tkel7zCodecClass *cls);
void RegisterDecoderClass(const Tkel7zCodecClass *cls);
size_t CodecCount();
const Tkel7zCodecClassRec &CodecAt(size_t index);
void ClearCodecTable();
