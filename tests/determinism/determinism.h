// Cross-target determinism: every job runs on fixed randomized scenes (NaN, infinities, -0,
// denormals among the inputs), and every output element, failure report and host call is
// written as one line per item, so that the files of two library builds can be compared.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "scene_export.h"

namespace determinism {

using namespace testhost;

// The lines of one job: "label<TAB>value".
class Digest {
 public:
  // With scenes, every outcome and array is also written there for a host on another system.
  explicit Digest(std::string job, SceneWriter* scenes = nullptr) : job_(std::move(job)), scenes_(scenes) {
    if (scenes_ != nullptr) scenes_->beginJob(job_, firstTag);
  }
  const std::string& job() const { return job_; }
  const std::vector<std::string>& lines() const { return lines_; }

  void line(const std::string& label, const std::string& value) { lines_.push_back(label + "\t" + value); }

  // Every element of a host array, as its bytes in hex (groups of four). The sign and payload
  // of a NaN that arithmetic produces are the processor's (x86's default NaN is negative, Arm's
  // positive), so arrays computed by arithmetic pass Nan::anyPayload and show every NaN word as
  // "nan"; copied values keep their exact bits.
  enum class Nan { exact, anyPayload };
  template <typename T>
  void array(const std::string& label, const HostArray<T>& a, Nan nan = Nan::exact) {
    static_assert(sizeof(T) % 4 == 0 || sizeof(T) < 4, "whole 32-bit words or single bytes");
    if (scenes_ != nullptr) scenes_->array(label, a.elements.data(), sizeof(T), a.elements.size(), nan == Nan::anyPayload);
    for (size_t i = 0; i < a.elements.size(); ++i)
      line(label + "[" + std::to_string(i) + "]", hex(&a.elements[i], sizeof(T), nan == Nan::anyPayload));
  }
  // The failure report of a run (or "none"), then the host calls it made, in order. A safety
  // check names its array by the tag, counted from the first tag of the job's run.
  void outcome(const std::string& label, const std::optional<Failure>& failure) {
    if (scenes_ != nullptr) scenes_->outcome(label);
    line(label + ".failure", failure ? failure->type + ": " + failure->message : "none");
    const std::vector<HostCall>& calls = host().calls;
    for (size_t i = 0; i < calls.size(); ++i) {
      const bool check = calls[i].function == "CheckRead" || calls[i].function == "CheckWrite";
      const int64_t a = check ? calls[i].a - firstTag : calls[i].a;
      line(label + ".call[" + std::to_string(i) + "]", calls[i].function + " " + std::to_string(a) + " " +
                                                             std::to_string(calls[i].b) + " " + std::to_string(calls[i].jobIndex));
    }
  }

  uint32_t firstTag = nextArrayTag();

  static std::string hex(const void* p, size_t n, bool anyNan = false) {
    std::string out;
    char text[9];
    const auto* bytes = static_cast<const uint8_t*>(p);
    for (size_t k = 0; k < n; k += 4) {
      if (k != 0) out += ' ';
      uint32_t word = 0;
      std::memcpy(&word, bytes + k, n - k < 4 ? n - k : 4);
      if (anyNan && n - k >= 4 && (word & 0x7FFFFFFFu) > 0x7F800000u) {
        out += "nan";
        continue;
      }
      for (size_t b = k; b < n && b < k + 4; ++b) {
        std::snprintf(text, sizeof text, "%02x", bytes[b]);
        out += text;
      }
    }
    return out;
  }

 private:
  std::string job_;
  SceneWriter* scenes_;
  std::vector<std::string> lines_;
};

// A job's determinism run: builds its scenes, runs them through the library's export, and
// writes everything into the digest. Each job file registers one.
struct Job {
  const char* name;
  void (*run)(Digest&);
};
std::vector<Job>& jobs();
struct Register {
  Register(const char* name, void (*run)(Digest&)) { jobs().push_back(Job{name, run}); }
};

// Random inputs that are the same bits on every target: only the generator's raw 32-bit
// outputs and exact integer and power-of-two float operations are used.
class Values {
 public:
  explicit Values(uint32_t seed) : state_(seed * 2654435761u + 1u) {}

  uint32_t next() {  // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
  bool chance(int32_t percent) { return below(100) < percent; }

  // A finite float in (-scale, scale), scale a power of two, with 24 random bits.
  float finite(float scale = 16.0f) {
    const uint32_t r = next();
    const float m = static_cast<float>(r & 0xFFFFFF) * (1.0f / 16777216.0f);
    return (r >> 31 ? -m : m) * scale;
  }
  // A finite float in [0, scale).
  float positive(float scale = 16.0f) { return static_cast<float>(next() & 0xFFFFFF) * (1.0f / 16777216.0f) * scale; }
  // One of the odd values: NaN, infinities, -0, denormals, extremes.
  float odd() {
    static const uint32_t patterns[] = {0x7FC00000, 0xFFC00000, 0x7F800001, 0x7F800000, 0xFF800000, 0x80000000,
                                        0x00000000, 0x00000001, 0x807FFFFF, 0x00400000, 0x7F7FFFFF, 0xFF7FFFFF,
                                        0x00800000, 0x3F800000, 0xBF800000};
    return fromBits(patterns[below(sizeof patterns / sizeof patterns[0])]);
  }
  // Mostly finite, with the given percentage of odd values (NaN, infinities, -0, denormals, extremes).
  float any(int32_t oddPercent = 10, float scale = 16.0f) { return chance(oddPercent) ? odd() : finite(scale); }
  // Any bit pattern at all.
  float randomBits() { return fromBits(next()); }

 private:
  uint32_t state_;
};

}  // namespace determinism
