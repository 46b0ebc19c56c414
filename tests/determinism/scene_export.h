// The determinism run's scenes for a host on another system: the inputs of every entry call (the
// memory it can reach, with the pointers in it), the host's answers, and which lines to write
// from the result, so that a host with no C++ runtime can replay them and write the same file.
//
// The file is a sequence of items, little-endian, each starting with one letter:
//   'J' name firstTag             a job begins; tags in its check calls count from firstTag
//   'R' run                       one entry call (below)
//   'O' label                     write the outcome lines of the last run
//   'A' label region offset elementSize count anyNan
//                                 write one line per element of an array in the last run
//   'E'                           the end
// A run: the job's module identifier, jobIndex; the regions (size, bytes); the pointers
// (holder region and offset, target region and offset); the regions and offsets of jobData,
// transformArray, patchContext and ranges (region -1: null); the scripted answers of the range
// function for this jobIndex (begin, end, more); the tags whose read and write checks refuse.
// patchContext is a region of its own: the count of arrays it narrows, then their offsets.
// The transform set behind a transformArray is a region of three pointers: the sorted-to-user
// index map, the access records and the transforms (HostTransform, 104 bytes each).
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host.h"

namespace determinism {

using namespace testhost;

class SceneWriter {
 public:
  explicit SceneWriter(std::ostream& out);
  void beginJob(const std::string& name, uint32_t firstTag);
  void outcome(const std::string& label);
  void array(const std::string& label, const void* elements, size_t elementSize, size_t count, bool anyNan);
  void end();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  struct Region {
    uintptr_t start;  // the host's address
    std::vector<unsigned char> bytes;
    bool madeUp = false;  // made for the other host: the address names it, nothing lies inside
  };
  struct Pointer {
    uint32_t region;
    uint64_t offset;
    uintptr_t target;  // an address in a region
  };
  // One job's record: its size and where its arrays lie, with their element sizes.
  struct RecordLayout {
    const char* moduleId;
    JobEntry entry;
    size_t size;
    std::vector<std::pair<size_t, size_t>> arrays;
  };
  template <typename Scene>
  void describe(Scene& scene, size_t recordSize, const char* moduleId);
  void entry(JobEntry entry, void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex);
  bool locate(uintptr_t address, uint32_t& region, uint64_t& offset) const;
  void putRegionOffset(const void* address);
  void put32(uint32_t v);
  void put64(uint64_t v);
  void putText(const std::string& s);

  std::ostream& out_;
  std::vector<RecordLayout> layouts_;
  std::vector<Region> regions_;  // of the last run
  std::string error_;
};

}  // namespace determinism
