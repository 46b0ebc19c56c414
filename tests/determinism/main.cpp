// Cross-target determinism: "write FILE" runs every job against the library that
// SCENEJOBS_LIBRARY names and writes its lines; "export FILE" writes the same scenes' inputs for
// the Windows host; "compare FILE..." reports, per job, the first line where the files differ.
// A job's lines end with a digest of all of them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "determinism.h"

namespace determinism {

std::vector<Job>& jobs() {
  static std::vector<Job> all;
  return all;
}

namespace {

uint64_t fnv1a(const std::vector<std::string>& lines) {
  uint64_t h = 1469598103934665603ull;
  for (const std::string& l : lines)
    for (char c : l + "\n") h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h;
}

// By name, so that every build runs the jobs (and makes its host arrays) in the same order.
std::vector<Job> sortedJobs() {
  std::vector<Job> sorted = jobs();
  std::sort(sorted.begin(), sorted.end(), [](const Job& a, const Job& b) { return std::strcmp(a.name, b.name) < 0; });
  return sorted;
}

// Runs every job once in each floating-point environment the host can give its workers; the
// lines must be the same in all of them, and those of the first (the host's own) are written.
int write(const char* path) {
  Library::shared();
  std::ofstream out(path);
  int status = 0;
  for (const Job& job : sortedJobs()) {
    std::vector<std::string> lines;
    for (const FloatMode& mode : floatModes()) {
      host().startFloatMode = &mode;
      host().reset();
      Digest digest(job.name);
      job.run(digest);
      if (&mode == &floatModes()[0]) {
        lines = digest.lines();
        continue;
      }
      const auto [first, other] = std::mismatch(lines.begin(), lines.end(), digest.lines().begin(), digest.lines().end());
      if (first == lines.end() && other == digest.lines().end()) {
        std::printf("%s: %zu lines in mode %s the same as in the host's own\n", job.name, lines.size(), mode.name);
        continue;
      }
      std::printf("%s: mode %s differs from the host's own:\n  %s\n  %s\n", job.name, mode.name,
                  first == lines.end() ? "(end)" : first->c_str(), other == digest.lines().end() ? "(end)" : other->c_str());
      status = 1;
    }
    for (const std::string& l : lines) out << job.name << '\t' << l << '\n';
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a(lines)));
    out << job.name << "\tdigest\t" << text << '\t' << lines.size() << " lines\n";
  }
  return out ? status : 2;
}

// Runs every job once in the host's own environment and writes the inputs and the lines to
// write of every scene, for a host on another system (tests/determinism/scene_export.h).
int exportScenes(const char* path) {
  Library::shared();
  std::ofstream out(path, std::ios::binary);
  SceneWriter scenes(out);
  for (const Job& job : sortedJobs()) {
    host().reset();
    Digest digest(job.name, &scenes);
    job.run(digest);
  }
  scenes.end();
  host().beforeEntry = nullptr;
  if (scenes.failed()) std::printf("cannot write the scenes: %s\n", scenes.error().c_str());
  return scenes.failed() || !out ? 1 : 0;
}

using JobLines = std::map<std::string, std::vector<std::string>>;  // job -> "label<TAB>value"

bool read(const char* path, JobLines& lines) {
  std::ifstream in(path);
  if (!in) return false;
  std::string l;
  while (std::getline(in, l)) {
    const size_t tab = l.find('\t');
    if (tab != std::string::npos) lines[l.substr(0, tab)].push_back(l.substr(tab + 1));
  }
  return true;
}

std::string labelOf(const std::string& l) { return l.substr(0, l.find('\t')); }
std::string valueOf(const std::string& l) { return l.find('\t') == std::string::npos ? "" : l.substr(l.find('\t') + 1); }

int compare(int count, char** paths) {
  std::vector<JobLines> files(count);
  for (int i = 0; i < count; ++i)
    if (!read(paths[i], files[i])) {
      std::printf("cannot read %s\n", paths[i]);
      return 1;
    }
  int differences = 0;
  std::map<std::string, bool> names;
  for (const JobLines& f : files)
    for (const auto& j : f) names[j.first] = true;
  for (const auto& name : names) {
    const std::vector<std::string>& first = files[0][name.first];
    for (int i = 1; i < count; ++i) {
      const std::vector<std::string>& other = files[i][name.first];
      if (other == first) continue;
      ++differences;
      size_t k = 0;
      while (k < first.size() && k < other.size() && first[k] == other[k]) ++k;
      const std::string a = k < first.size() ? first[k] : "(no line)";
      const std::string b = k < other.size() ? other[k] : "(no line)";
      std::printf("%s: %s and %s differ first at %s:\n  %s\n  %s\n", name.first.c_str(), paths[0], paths[i],
                  labelOf(k < first.size() ? a : b).c_str(), valueOf(a).c_str(), valueOf(b).c_str());
    }
    if (!first.empty()) std::printf("%s: %s\n", name.first.c_str(), valueOf(first.back()).c_str());
  }
  if (differences == 0) std::printf("%zu jobs identical in %d files\n", names.size(), count);
  return differences == 0 ? 0 : 1;
}

}  // namespace
}  // namespace determinism

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) return determinism::write(argv[2]);
  if (mode == "export" && argc == 3) return determinism::exportScenes(argv[2]);
  if (mode == "compare" && argc >= 4) return determinism::compare(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: %s write FILE | export FILE | compare FILE FILE...\n", argv[0]);
  return 2;
}
