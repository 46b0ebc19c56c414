// The public header against the library's own records: every field the header declares lies
// at the library's offset and every record has the library's size. A mismatch fails the build;
// the program itself has nothing left to check. Built for every target that has a library.
#include <stddef.h>

#include "binding/frames.h"
#include "binding/host_table.h"
#include "jobs/box_depth/box_depth_job.h"
#include "jobs/cone_depth/cone_depth_job.h"
#include "jobs/depth_range/view_pair.h"
#include "jobs/draw_batch/draw_batch_job.h"
#include "jobs/transform_sync/transform_sync_job.h"
#include "math/vector.h"
#include "scenejobs/scenejobs.h"

namespace {

// The library's array view and safety handle, as its records hold them.
using LibraryJobArray = sj::JobArray;
using LibrarySafetyHandle = sj::AtomicSafetyHandle;

// The Windows target has no C++ runtime headers, so no <type_traits>.
template <typename A, typename B>
constexpr bool sameType = false;
// Chosen only when both arguments are exactly the same type. Aliases of one type match, but two
// separate structs with equal layouts do not, so records are compared by size and offset instead.
template <typename A>
constexpr bool sameType<A, A> = true;

// The stringised header name starts the message, so a failure reads, for example, "scenejobs_vec2
// size". The macros leave out the final semicolon, which each use supplies.
#define SAME_SIZE(library, header) static_assert(sizeof(library) == sizeof(header), #header " size")
// Needs the same field name on both sides, so a rename on one side stops the build too. It
// compares the position only, and SAME_SIZE covers the record's total extent.
#define SAME_OFFSET(library, header, field) \
  static_assert(offsetof(library, field) == offsetof(header, field), #header "." #field " offset")
// The two depth jobs share one record whose items the header names per job.
#define SAME_OFFSET_AS(library, libraryField, header, field) \
  static_assert(offsetof(library, libraryField) == offsetof(header, field), #header "." #field " offset")

SAME_SIZE(sj::Vec2, scenejobs_vec2);
SAME_SIZE(sj::Vec3, scenejobs_vec3);
SAME_SIZE(sj::Vec4, scenejobs_vec4);
SAME_SIZE(sj::Quat, scenejobs_quat);
// Size alone would not notice columns declared in another order, so the starts of c1, c2 and c3
// are compared as well.
SAME_SIZE(sj::Mat4, scenejobs_mat4);
SAME_OFFSET(sj::Mat4, scenejobs_mat4, c1);
SAME_OFFSET(sj::Mat4, scenejobs_mat4, c2);
SAME_OFFSET(sj::Mat4, scenejobs_mat4, c3);
// A radius placed ahead of the other members would keep the total size, and only the offset would
// differ.
SAME_SIZE(sj::SphereRecord, scenejobs_sphere);
SAME_OFFSET(sj::SphereRecord, scenejobs_sphere, radius);

// Job records hold array views, and these have a safety member, so a mismatch here may bring
// further failures in the records below. Start with the earliest failing assertion.
SAME_SIZE(LibrarySafetyHandle, scenejobs_atomic_safety_handle);
SAME_OFFSET(LibrarySafetyHandle, scenejobs_atomic_safety_handle, versionWord);
SAME_OFFSET(LibrarySafetyHandle, scenejobs_atomic_safety_handle, version);
SAME_OFFSET(LibrarySafetyHandle, scenejobs_atomic_safety_handle, handleTag);

// Exchanging two members of equal width, such as minIndex and maxIndex, leaves the size unchanged;
// the offset of each name is what tells them apart.
SAME_SIZE(LibraryJobArray, scenejobs_job_array);
SAME_OFFSET(LibraryJobArray, scenejobs_job_array, buffer);
SAME_OFFSET(LibraryJobArray, scenejobs_job_array, length);
SAME_OFFSET(LibraryJobArray, scenejobs_job_array, minIndex);
SAME_OFFSET(LibraryJobArray, scenejobs_job_array, maxIndex);
SAME_OFFSET(LibraryJobArray, scenejobs_job_array, safety);

// Covers the bytes after index as well: stealingFlag and hostBytes have their own offsets here, so
// neither can drift within an unchanged total size.
SAME_SIZE(sj::TransformAccessRecord, scenejobs_transform_access_record);
SAME_OFFSET(sj::TransformAccessRecord, scenejobs_transform_access_record, hierarchy);
SAME_OFFSET(sj::TransformAccessRecord, scenejobs_transform_access_record, index);
SAME_OFFSET(sj::TransformAccessRecord, scenejobs_transform_access_record, stealingFlag);
SAME_OFFSET(sj::TransformAccessRecord, scenejobs_transform_access_record, hostBytes);

SAME_SIZE(sj::TransformArrayRecord, scenejobs_transform_array_record);
SAME_OFFSET(sj::TransformArrayRecord, scenejobs_transform_array_record, arrayHandle);
SAME_OFFSET(sj::TransformArrayRecord, scenejobs_transform_array_record, schedulingMode);

SAME_SIZE(sj::JobRangeTable, scenejobs_job_range_table);
SAME_OFFSET(sj::JobRangeTable, scenejobs_job_range_table, workerRanges);

// Many of these fields are array views of one shape, so swapping positions with rotations in the
// header would keep the size and still compile in callers, which would then pass the wrong
// buffers. A new field needs its own line here, because the size check cannot say which name sits
// where.
SAME_SIZE(sj::TransformSyncJobData, scenejobs_transform_sync_job_data);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, positions);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, rotations);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, scales);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, dirtyFlags);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, matrixModes);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, boxLocalMatrices);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, boxWorldMatrices);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, swappedMatrices);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, boxSpheres);
SAME_OFFSET(sj::TransformSyncJobData, scenejobs_transform_sync_job_data, changeThreshold);

// Only the total size is compared for this record, so a reordering of its members is not noticed
// here.
SAME_SIZE(sj::ViewPair, scenejobs_view_pair);

SAME_SIZE(sj::BoxRecord, scenejobs_box_record);
SAME_OFFSET(sj::BoxRecord, scenejobs_box_record, centre);
SAME_OFFSET(sj::BoxRecord, scenejobs_box_record, extents);
SAME_OFFSET(sj::BoxRecord, scenejobs_box_record, hostBytes);

SAME_SIZE(sj::BoxDepthJobData, scenejobs_box_depth_job_data);
SAME_OFFSET(sj::BoxDepthJobData, scenejobs_box_depth_job_data, views);
// The library calls this member items while the header says boxes, so the plain macro could not
// name it on both sides.
SAME_OFFSET_AS(sj::BoxDepthJobData, items, scenejobs_box_depth_job_data, boxes);
SAME_OFFSET(sj::BoxDepthJobData, scenejobs_box_depth_job_data, depthRanges);

// These are values, not layout: a caller stores one of them in the kind field, and with different
// numbers a cone could be taken for another volume even though every offset agreed.
static_assert(sj::volumeCone == SCENEJOBS_VOLUME_CONE && sj::volumeSphere == SCENEJOBS_VOLUME_SPHERE,
              "volume kinds");
SAME_SIZE(sj::VolumeRecord, scenejobs_volume_record);
// Alignment is compared separately because size and offsets can agree without it: a 16-byte struct
// may be aligned to 4 or to 8, which changes where it may be placed inside another record.
static_assert(alignof(sj::VolumeRecord) == alignof(scenejobs_volume_record), "volume record alignment");
SAME_OFFSET(sj::VolumeRecord, scenejobs_volume_record, kind);
SAME_OFFSET(sj::VolumeRecord, scenejobs_volume_record, hostBytes0);
SAME_OFFSET(sj::VolumeRecord, scenejobs_volume_record, transform);
SAME_OFFSET(sj::VolumeRecord, scenejobs_volume_record, range);
SAME_OFFSET(sj::VolumeRecord, scenejobs_volume_record, angle);
SAME_OFFSET(sj::VolumeRecord, scenejobs_volume_record, hostBytes1);

SAME_SIZE(sj::ConeDepthJobData, scenejobs_cone_depth_job_data);
SAME_OFFSET(sj::ConeDepthJobData, scenejobs_cone_depth_job_data, views);
// The same library member as in the box record above, here under the header name volumes.
SAME_OFFSET_AS(sj::ConeDepthJobData, items, scenejobs_cone_depth_job_data, volumes);
SAME_OFFSET(sj::ConeDepthJobData, scenejobs_cone_depth_job_data, depthRanges);

// Both members are checked because a swapped start and end would keep the size and turn each range
// around.
SAME_SIZE(sj::BatchRange, scenejobs_batch_range);
SAME_OFFSET(sj::BatchRange, scenejobs_batch_range, start);
SAME_OFFSET(sj::BatchRange, scenejobs_batch_range, end);

// The order of these lines has no effect on the result, but keeping them in record order makes the
// first failing offset point to where the two layouts part.
SAME_SIZE(sj::DrawBatchJobData, scenejobs_draw_batch_job_data);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, sourceMatrices);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, basisMatrices);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, hostBlock);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, distanceSettings);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, packedPairs);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, packedVectors);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, itemGroups);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, itemMasks);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, fadeWeights);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, itemSpheres);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, itemTags);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, viewerPosition);
// The gap is checked like a used field. The three floats of viewerPosition take 12 bytes, which is
// not a multiple of eight, so the space before the 64-bit acceptMask is given a name instead of
// being left to padding.
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, hostGap0);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, acceptMask);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, acceptGroups);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, hostGap1);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, candidates);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, candidateCount);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, distanceLimit);
// From here on come the arrays the job writes, and batchCount is one of them, unlike
// candidateCount above, which is a plain number inside the record.
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, instanceMatrices);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, packedMatrices);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, instanceTags);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, batches);
SAME_OFFSET(sj::DrawBatchJobData, scenejobs_draw_batch_job_data, batchCount);

// The entry points: the library's declarations are the header's types.
static_assert(sameType<sj::Resolver, scenejobs_resolver>, "resolver type");
// Compares the whole type, so a changed parameter or return type fails here although the size of a
// function pointer would stay the same.
static_assert(sameType<sj::JobEntry, scenejobs_job_entry>, "job entry type");
// Holds for a table made of pointers alone: with 8-byte pointers, one more entry in the library
// without a higher count makes the sizes differ by 8. The order of the entries is not compared.
static_assert(sizeof(sj::HostFunctionTable) == SCENEJOBS_HOST_FUNCTION_COUNT * sizeof(void*), "host function count");

}  // namespace

int main() { return 0; }
