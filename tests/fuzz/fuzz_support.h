// What the loader fuzzers share: a host holder class with a property of every
// class and member properties bound to its fields, quiet report handlers, and
// the checks every load must pass whatever the bytes are.
//
// A check that fails aborts with a line on stderr, so that libFuzzer keeps
// the input as a crash.
#pragma once

#include "Core/CoreNode.h"
#include "Property/PropertyHolder.h"
#include "Property/PropertyMap.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvan::fuzz {

using kernel::cl_CoreNode;
using kernel::cl_PropertyHolder;
using kernel::cl_PropertyMap;
using kernel::cl_Serializeable;
using kernel::cl_SerializeStream;
using kernel::cl_String;
using kernel::cl_UnicodeString;
using ::orvan::cl_SmartPointer;

/// A game object as hosts write them: one property of every class of the
/// library, member properties bound to its own fields, and automatic members
/// of every kind (plain data, texts, standard containers, typed links).
class tFuzzHolder : public cl_PropertyHolder {
  ORVAN_SERIAL_CLASS(tFuzzHolder, cl_PropertyHolder)
  tFuzzHolder();
  tFuzzHolder(tFuzzHolder const&) = delete;
  tFuzzHolder& operator=(tFuzzHolder const&) = delete;

  /// Fills the fields with values that differ from the defaults.
  void Fill(int seed);
  bool Act() { return true; }

  int m_Level = 0;
  bool m_Alive = false;
  cl_String m_Nick;
  cl_UnicodeString m_Motto;
  std::string m_Note;
  std::vector<int> m_Scores;
  std::vector<std::string> m_Tags;
  cl_SmartPointer<cl_CoreNode> m_spHome;
  std::vector<cl_SmartPointer<cl_Serializeable>> m_Items;
};

/// Stops the library's reports from reaching stderr (a fuzzer prints
/// nothing per input). With ORVAN_FUZZ_ABORT_ON_ASSERT set in the
/// environment, a failed assertion aborts instead: loading damaged data
/// should fail, never trip a precondition.
void InstallQuietHandlers();

/// Aborts with `what` when `condition` is false.
void Require(bool condition, char const* what);

/// Saves `roots` (null entries skipped) with `flags` and the metadata block;
/// the bytes, or empty when the save failed (checked against its record).
std::vector<unsigned char> SaveRoots(std::vector<cl_SmartPointer<cl_Serializeable>> const& roots,
                                     unsigned int flags, void const* metaData,
                                     unsigned int metaDataSize);

/// The outcome of one checked load.
struct tLoaded {
  bool ok = false;
  unsigned int flags = 0;
  std::vector<unsigned char> metaData;
  bool hasMetaData = false;
  std::vector<cl_SmartPointer<cl_Serializeable>> roots;
};

/// The children a node holds (slots left empty by removals do not count).
int FilledChildren(cl_CoreNode& node);

/// Loads `bytes` into a fresh serialize stream and checks what every load
/// must hold: the result agrees with the error record, no data stream stays
/// attached, the current core is the one it was, and a failed load hands out
/// no object.
tLoaded LoadChecked(unsigned char const* bytes, std::size_t size);

/// A successful load saved again and loaded again saves to the same bytes.
/// Breaks the cycles of everything it loaded itself.
void CheckRoundTrip(tLoaded const& loaded);

/// Lets go of the references that loaded objects hold to each other, so that
/// the objects die with their last outside reference even where a damaged
/// save linked them into cycles. Walks without recursion.
void BreakCycles(std::vector<cl_SmartPointer<cl_Serializeable>> const& roots);

}  // namespace orvan::fuzz
