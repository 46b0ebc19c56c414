// scenejobs binding, host records: fields read by byte copy, so a record may sit at any address.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "math/vector.h"

namespace sj {

// The value of type T at bytes + offset. The host gives no alignment for its records (a
// 436-byte record may end at a page, and so start at any offset), so a field is never read
// through a typed pointer; on the library's targets the copy is one plain load.
template <typename T>
inline T readField(const void* bytes, size_t offset) {
  T value;
  __builtin_memcpy(&value, static_cast<const char*>(bytes) + offset, sizeof value);
  return value;
}

// Element `index` of a host array of Ts that starts at `elements`, at any alignment.
template <typename T>
inline T readElement(const void* elements, int64_t index) {
  return readField<T>(static_cast<const char*>(elements) + index * static_cast<int64_t>(sizeof(T)), 0);
}

// A field of a host record, named by its offset and typed, so readers infer what they load.
template <typename T>
struct Field {
  size_t offset;
};

// Field `member` of the record struct Record, whose layout the struct pins.
#define SJ_FIELD(Record, member) (::sj::Field<decltype(Record::member)>{offsetof(Record, member)})

template <typename T>
inline T readField(const void* record, Field<T> field) {
  return readField<T>(record, field.offset);
}

// Vectors and matrices whose floats the caller computes with, read float by float. GCC takes
// a struct copied whole through the stack and loads its floats from there; single floats go
// straight into registers, and those never used are not loaded at all.
inline Vec3 readVec3(const void* bytes, size_t offset) {
  return Vec3{readField<float>(bytes, offset + offsetof(Vec3, x)), readField<float>(bytes, offset + offsetof(Vec3, y)),
              readField<float>(bytes, offset + offsetof(Vec3, z))};
}

inline Vec4 readVec4(const void* bytes, size_t offset) {
  return Vec4{readField<float>(bytes, offset + offsetof(Vec4, x)), readField<float>(bytes, offset + offsetof(Vec4, y)),
              readField<float>(bytes, offset + offsetof(Vec4, z)), readField<float>(bytes, offset + offsetof(Vec4, w))};
}

inline Mat4 readMat4(const void* bytes, size_t offset) {
  return Mat4{readVec4(bytes, offset + offsetof(Mat4, c0)), readVec4(bytes, offset + offsetof(Mat4, c1)),
              readVec4(bytes, offset + offsetof(Mat4, c2)), readVec4(bytes, offset + offsetof(Mat4, c3))};
}

}  // namespace sj
