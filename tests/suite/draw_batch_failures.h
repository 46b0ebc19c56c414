// The Draw batch job's failures, shared by the job's tests and the unwinding tests: each names
// the first check that fails in a run over 300 accepted candidates, and what the run wrote.
#pragma once
#include <string>

#include "draw_batch_scene.h"
#include "suite.h"

namespace suite {

// How far a run got: elements below these counts were written, the rest hold their old value.
struct Written {
  int32_t instanceMatrices, packedMatrices, instanceTags, batches;
};

// 300 candidates, each naming its own item; every item passes every test.
struct DrawBatchFailureScene : DrawBatchScene {
  DrawBatchFailureScene() : DrawBatchScene(300, 300) {
    for (int32_t i = 0; i < 300; ++i) candidates.elements[i] = i;
  }
};

struct DrawBatchFailureCase {
  const char* name;
  void (*setup)(DrawBatchScene&);
  Failure failure;
  Written written;
};

inline const DrawBatchFailureCase drawBatchFailureCases[] = {
    {"candidates window shorter than candidateCount",
     [](DrawBatchScene& s) { s.record.candidates = s.candidates.view(0, 254); }, outOfRange(restricted(255, 0, 254)),
     {255, 255, 255, 1}},
    {"candidates array shorter than candidateCount",
     [](DrawBatchScene& s) {
       s.candidates.elements.resize(255);
       s.record.candidates = s.candidates.view();
     },
     outOfRange(plain(255, 255)), {255, 255, 255, 1}},
    {"negative item index", [](DrawBatchScene& s) { s.candidates.elements[5] = -3; }, outOfRange(plain(-3, 300)),
     {5, 5, 5, 0}},
    {"instanceMatrices", [](DrawBatchScene& s) { s.record.instanceMatrices = s.instanceMatrices.view(0, 259); },
     outOfRange(restricted(260, 0, 259)), {260, 260, 260, 1}},
    {"packedMatrices", [](DrawBatchScene& s) { s.record.packedMatrices = s.packedMatrices.view(0, 259); },
     outOfRange(restricted(260, 0, 259)), {261, 260, 260, 1}},
    {"instanceTags", [](DrawBatchScene& s) { s.record.instanceTags = s.instanceTags.view(0, 259); },
     outOfRange(restricted(260, 0, 259)), {261, 261, 260, 1}},
    {"batches, at the 250th instance", [](DrawBatchScene& s) { s.record.batches = s.batches.view(0, -1); },
     outOfRange(restricted(0, 0, -1)), {250, 250, 250, 0}},
    {"batches, closing the open batch", [](DrawBatchScene& s) { s.record.batches = s.batches.view(0, 0); },
     outOfRange(restricted(1, 0, 0)), {300, 300, 300, 1}},
    {"batchCount", [](DrawBatchScene& s) { s.record.batchCount = s.batchCount.view(0, -1); },
     outOfRange(restricted(0, 0, -1)), {300, 300, 300, 2}},
    {"write of packedMatrices denied",
     [](DrawBatchScene& s) {
       s.packedMatrices.versionWord() = 8;
       host().denyWriteTags.push_back(s.packedMatrices.tag());
     },
     deniedAccess, {1, 0, 0, 0}},
    {"read of itemTags denied",
     [](DrawBatchScene& s) {
       s.itemTags.versionWord() = 8;
       host().denyReadTags.push_back(s.itemTags.tag());
     },
     deniedAccess, {1, 1, 0, 0}},
};

}  // namespace suite
