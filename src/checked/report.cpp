// scenejobs failure reports: exact exception texts built in bounded stack buffers.
#include "checked/report.h"

#include <stddef.h>

#include "binding/leaving_calls.h"
#include "binding/record.h"

namespace sj {

const char indexOutOfRangeType[] = "System.IndexOutOfRangeException";

namespace {

// A constant piece in the report format: its length, its characters and a zero.
struct ReportPiece {
  uint16_t count;
  const char* chars;
};

template <size_t N>
constexpr ReportPiece piece(const char (&text)[N]) {
  return ReportPiece{static_cast<uint16_t>(N - 1), text};
}

// A bounded text under construction. Capacity is one more than the longest text a report
// can build (a 32-bit number is at most 11 characters), so nothing is ever cut.
template <int Capacity>
struct ReportBuffer {
  uint16_t count = 0;
  char chars[Capacity + 1];
  int position = 0;

  void append(ReportPiece p) {
    int n = Capacity - position < p.count ? Capacity - position : p.count;
    for (int i = 0; i < n; ++i) chars[position + i] = p.chars[i];
    if (n > 0) position += n;
  }

  void appendNumber(int32_t value) {
    // The magnitude is taken in unsigned arithmetic so that -2147483648 is written in full.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[10];
    int digitCount = 0;
    do {
      digits[digitCount++] = static_cast<char>('0' + magnitude % 10u);
      magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0 && position < Capacity) chars[position++] = '-';
    while (digitCount > 0 && position < Capacity) chars[position++] = digits[--digitCount];
  }

  const char* finish() {
    chars[position] = '\0';
    count = static_cast<uint16_t>(position);
    return chars;
  }
};

const char restrictedExplanation[] =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. "
    "You can use double buffering strategies to avoid race conditions due to reading & writing "
    "in parallel to the same elements from a job.";
static_assert(sizeof(restrictedExplanation) - 1 == 217, "explanation length");

// The constant pieces of the three texts; each text is its pieces with a 32-bit number between
// each two of them.
const char indexText[] = "Index ";
const char plainMiddle[] = " is out of range of '";
const char plainEnd[] = "' Length.";
const char restrictedMiddle[] = " is out of restricted IJobParallelFor range [";
const char restrictedBetween[] = "...";
const char restrictedEnd[] = "] in ReadWriteBuffer.\n";
const char viewIndexEnd[] = " is out of range of 2.";

constexpr int longestNumber = 11;  // -2147483648

// The capacity for a text of these pieces and `numbers` numbers: one more than its longest form.
template <size_t... N>
constexpr int capacityFor(int numbers, [[maybe_unused]] const char (&... pieces)[N]) {
  return static_cast<int>(((N - 1) + ...)) + numbers * longestNumber + 1;
}

constexpr int plainCapacity = capacityFor(2, indexText, plainMiddle, plainEnd);
constexpr int restrictedLineCapacity =
    capacityFor(3, indexText, restrictedMiddle, restrictedBetween, restrictedEnd);
constexpr int viewIndexCapacity = capacityFor(1, indexText, viewIndexEnd);

}  // namespace

void reportOutOfRange(const char* array, const CallerEnvironment& caller, int32_t index) {
  const int32_t length = readField(array, SJ_FIELD(JobArray, length));
  const int32_t lo = readField(array, SJ_FIELD(JobArray, minIndex));
  const int32_t hi = readField(array, SJ_FIELD(JobArray, maxIndex));
  // length - 1 wraps like the target's 32-bit subtraction.
  const int32_t wholeHi = static_cast<int32_t>(static_cast<uint32_t>(length) - 1u);
  if (index < length && (lo != 0 || hi != wholeHi)) {
    ReportBuffer<restrictedLineCapacity> line;
    line.append(piece(indexText));
    line.appendNumber(index);
    line.append(piece(restrictedMiddle));
    line.appendNumber(lo);
    line.append(piece(restrictedBetween));
    line.appendNumber(hi);
    line.append(piece(restrictedEnd));
    line.finish();
    // The host receives the line and the explanation as one zero-terminated text.
    char message[restrictedLineCapacity + sizeof(restrictedExplanation)];
    int n = 0;
    for (int i = 0; i < line.count; ++i) message[n++] = line.chars[i];
    for (size_t i = 0; i < sizeof(restrictedExplanation); ++i) message[n++] = restrictedExplanation[i];
    abortJob(caller, indexOutOfRangeType, message);
  }
  ReportBuffer<plainCapacity> text;
  text.append(piece(indexText));
  text.appendNumber(index);
  text.append(piece(plainMiddle));
  text.appendNumber(length);
  text.append(piece(plainEnd));
  abortJob(caller, indexOutOfRangeType, text.finish());
}

void reportViewIndex(const CallerEnvironment& caller, int32_t view) {
  ReportBuffer<viewIndexCapacity> text;
  text.append(piece(indexText));
  text.appendNumber(view);
  text.append(piece(viewIndexEnd));
  abortJob(caller, indexOutOfRangeType, text.finish());
}

}  // namespace sj
