// Differential test of two builds of scenejobs, the fixed-seed form: a fixed number of scenes
// drawn from a seeded generator (--scenes, spread evenly over the jobs; --seconds also bounds
// the time, for runs by hand), or the inputs in the files named on the command line (a fuzzer's
// findings, the seed corpus). A scene that differs is written to a file that both forms replay;
// --write DIR writes the first --scenes inputs as a seed corpus.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "differential.h"

namespace {

using namespace differential;

// The bytes of scene k: its job is k's, its length between 64 bytes and 32 KiB, log-uniform.
std::vector<uint8_t> sceneBytes(uint64_t seed, uint64_t k) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + k);
  std::vector<uint8_t> bytes((size_t{64} << random() % 10) + random() % 64);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  bytes[0] = static_cast<uint8_t>(k % jobCount);
  return bytes;
}

bool report(const Comparison& c, const std::vector<uint8_t>& bytes, const std::string& name) {
  if (c.difference.empty()) return true;
  std::printf("DIFFERENCE in %s (%s):\n%s", name.c_str(), jobNames[c.job], c.difference.c_str());
  const std::string file = "differential-" + name + ".bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::printf("input written to %s\n", file.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a difference shows at once, also in a log file
  double seconds = 1e9;  // no time bound unless asked: the suite counts scenes
  uint64_t seed = 1, scenes = UINT64_MAX;
  std::vector<std::string> files;
  std::string corpus;  // --write DIR: the first --scenes scenes' inputs as files, at most 1 KiB each
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 0);
    else if (a == "--scenes" && i + 1 < argc) scenes = std::strtoull(argv[++i], nullptr, 0);
    else if (a == "--write" && i + 1 < argc) corpus = argv[++i];
    else files.push_back(a);
  }
  if (!corpus.empty()) {
    for (uint64_t k = 0; k < scenes && k < 1000; ++k) {
      std::vector<uint8_t> bytes = sceneBytes(seed, k);
      bytes.resize(std::min<size_t>(bytes.size(), 1024));
      const std::string file = corpus + "/" + jobNames[k % jobCount] + "-" + std::to_string(k);
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return 0;
  }
  const std::unique_ptr<Builds> builds = loadBuilds();
  uint64_t compared[jobCount] = {};
  int differences = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Comparison c = compare(*builds, bytes.data(), bytes.size());
    ++compared[c.job];
    if (!c.difference.empty()) std::printf("DIFFERENCE in %s (%s):\n%s", path.c_str(), jobNames[c.job], c.difference.c_str());
    differences += !c.difference.empty();
  }
  if (files.empty()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (uint64_t k = 0; k < scenes && std::chrono::steady_clock::now() < end; ++k) {
      const std::vector<uint8_t> bytes = sceneBytes(seed, k);
      const Comparison c = compare(*builds, bytes.data(), bytes.size());
      ++compared[c.job];
      differences += !report(c, bytes, "seed" + std::to_string(seed) + "-scene" + std::to_string(k));
      if (differences >= 10) break;
    }
  }
  for (int j = 0; j < jobCount; ++j) std::printf("%s: %llu scenes compared\n", jobNames[j], static_cast<unsigned long long>(compared[j]));
  std::printf("%d differences\n", differences);
  return differences == 0 ? 0 : 1;
}
