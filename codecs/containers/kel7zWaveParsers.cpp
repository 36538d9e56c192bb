// The wave parser registry: parser classes in the order they are tried.
#include "kel7zWaveParser.h"
#include "kel7zAifParser.h"
#include "kel7zCafParser.h"
#include "kel7zDsdParsers.h"
#include "kel7zRiff64Parser.h"
#include "kel7zRiffParser.h"
#include "../kel7zWavPackClasses.h"

namespace
{
// Written only at start-up, read without locks afterwards.
std::vector<Tkel7zWaveParserClass> &Registry()
{
  // A local static is built on first use, so registration does not depend on the order in which
  // other globals are initialised.
  static std::vector<Tkel7zWaveParserClass> registry;
  return registry;
}
} // namespace

void RegisterWaveParser(Tkel7zWaveParserClass cls)
{
  std::vector<Tkel7zWaveParserClass> &registry = Registry();
  // Grows by four places instead of doubling; the seven parsers below take two steps.
  if (registry.size() == registry.capacity())
    registry.reserve(registry.capacity() + 4);
  registry.push_back(cls);
}

size_t WaveParserCount()
{
  return Registry().size();
}

Tkel7zWaveParserClass WaveParserAt(size_t index)
{
  std::vector<Tkel7zWaveParserClass> &registry = Registry();
  return index < registry.size() ? registry[index] : nullptr;
}

void ClearWaveParsers()
{
  // Swapping with an empty vector also gives back the memory, which clear() would keep.
  std::vector<Tkel7zWaveParserClass>().swap(Registry());
}

void RegisterWavPackParsers()
{
  // Order matters: CanCompress stops at the first parser whose Detect accepts. Duplicates are not
  // filtered, so a second call without ClearWaveParsers would list each parser twice.
  RegisterWaveParser(Tkel7zRiffParser::Class());
  RegisterWaveParser(Tkel7zRiff64Parser::Class());
  RegisterWaveParser(Tkel7zDffParser::Class());
  RegisterWaveParser(Tkel7zDsfParser::Class());
  RegisterWaveParser(Tkel7zCafParser::Class());
  RegisterWaveParser(Tkel7zAifParser::Class());
  RegisterWaveParser(Tkel7zAifCParser::Class());
}
