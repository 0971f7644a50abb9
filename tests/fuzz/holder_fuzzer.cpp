// Loads any bytes with the host holder registered, then reads every
// property of every loaded holder as text and copies it into a fresh holder
// whose member properties are bound to its own fields. The fresh holder must
// save and load back to the same bytes.
#include "Core/Core.h"
#include "Property/Property.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  orvan::kernel::cl_Core::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::fuzz;
  using namespace orvan::kernel;
  tLoaded loaded = LoadChecked(data, size);
  if (loaded.ok) CheckRoundTrip(loaded);
  BreakCycles(loaded.roots);

  cl_SmartPointer<tFuzzHolder> fresh(new tFuzzHolder);
  for (auto const& root : loaded.roots) {
    auto* holder = KindCast<cl_PropertyHolder>(root.Get());
    if (!holder) continue;
    for (auto it = holder->PropertyMapConstBegin(); it != holder->PropertyMapConstEnd(); ++it) {
      cl_String text;
      holder->GetValueString(it->first, text);
      cl_UnicodeString wide;
      holder->GetValueUnicodeString(it->first, wide);
      holder->GetValueInt(it->first);
      holder->GetValueFloat(it->first);
      if (it->second) fresh->ChangeProperty(*it->second);
      // A text read from one property is taken by the fresh holder's
      // property of the same name, whatever its class.
      fresh->SetValueString(it->first, text.GetBuffer());
    }
  }
  std::vector<cl_SmartPointer<cl_Serializeable>> const roots = {
      cl_SmartPointer<cl_Serializeable>(fresh.Get())};
  for (unsigned int flags : {SF_Versioning | SF_ObjectSizes, 0u}) {
    std::vector<unsigned char> const first = SaveRoots(roots, flags, nullptr, 0);
    Require(!first.empty(), "a holder saves");
    tLoaded again = LoadChecked(first.data(), first.size());
    Require(again.ok, "a saved holder loads");
    Require(SaveRoots(again.roots, flags, nullptr, 0) == first,
            "a holder saved, loaded and saved again gives the same bytes");
    BreakCycles(again.roots);
  }
  return 0;
}
