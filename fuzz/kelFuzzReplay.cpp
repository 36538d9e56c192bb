// Replays seed files through a fuzz target's entry point in an ordinary
// program (no fuzzing engine), so that the normal build and its test run
// exercise every seed.
//
//   TARGET_replay PATH...
//
// Each PATH is a seed file or a folder whose files are replayed in name order.
// The target's own checks abort on a finding, which ends this program with
// that signal. The exit code is 0 when every seed ran and the target returned
// 0 or -1 for each (the values a fuzzing engine accepts), else 1; a run that
// finds no seed at all fails too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace
{
namespace fs = std::filesystem;

// The seed files named by the arguments, folders expanded in name order.
bool CollectSeeds(int argc, char **argv, std::vector<fs::path> &seeds)
{
  bool ok = true;
  for (int i = 1; i < argc; i++)
  {
    const fs::path path(argv[i]);
    std::error_code ec;
    if (fs::is_directory(path, ec))
    {
      std::vector<fs::path> files;
      for (const fs::directory_entry &entry : fs::directory_iterator(path, ec))
        if (entry.is_regular_file(ec))
          files.push_back(entry.path());
      if (ec)
      {
        fprintf(stderr, "cannot list %s: %s\n", argv[i], ec.message().c_str());
        ok = false;
      }
      std::sort(files.begin(), files.end());
      seeds.insert(seeds.end(), files.begin(), files.end());
    }
    else if (fs::is_regular_file(path, ec))
      seeds.push_back(path);
    else
    {
      fprintf(stderr, "no seed file or folder %s\n", argv[i]);
      ok = false;
    }
  }
  return ok;
}

bool ReadSeed(const fs::path &path, std::vector<uint8_t> &data)
{
  std::ifstream in(path, std::ios::binary);
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && in.is_open();
}
} // namespace

int main(int argc, char **argv)
{
  std::vector<fs::path> seeds;
  if (!CollectSeeds(argc, argv, seeds))
    return 1;
  if (seeds.empty())
  {
    fprintf(stderr, "no seeds to replay\n");
    return 1;
  }
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);

  int failed = 0;
  for (const fs::path &seed : seeds)
  {
    std::vector<uint8_t> data;
    if (!ReadSeed(seed, data))
    {
      fprintf(stderr, "cannot read %s\n", seed.c_str());
      failed++;
      continue;
    }
    printf("%s (%zu bytes)\n", seed.c_str(), data.size());
    fflush(stdout);
    // A copy of exactly the seed's size (never a null pointer, also for an
    // empty seed), so that a sanitizer build sees a read past its end.
    std::unique_ptr<uint8_t[]> input(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), input.get());
    const int result = LLVMFuzzerTestOneInput(input.get(), data.size());
    if (result != 0 && result != -1)
    {
      fprintf(stderr, "%s: the target returned %d\n", seed.c_str(), result);
      failed++;
    }
  }
  printf("%zu seeds replayed, %d failed\n", seeds.size(), failed);
  return failed == 0 ? 0 : 1;
}
