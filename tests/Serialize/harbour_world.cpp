/*
 * Builds the harbour graph and saves it into memory. BuildHarbour works in two passes: the first
 * allocates crates, barrels and lids in the order asked for, the second fills and connects them by
 * index. Only addresses can therefore differ between two builds, not values or links.
 * InternHarbourNames has to run before BuildHarbour, which would otherwise create the property
 * identifiers itself.
 */
#include "harbour_world.h"

#include "Property/Property.h"
#include "Property/PropertyHolder.h"
#include "Property/ScalarProperty.h"
#include "Serialize/MemoryDataStream.h"
#include "Serialize/SerializeStream.h"

#include <memory>
#include <string>

namespace orvan::kernel::test {

namespace {
constexpr int kCrates = 5;
// A property name added to BuildHarbour belongs here too, or its identifier gets an address that
// depends on the allocations made before it.
char const* const kNames[] = {"Year",  "Title",  "Tide",  "Charted",
                              "Stamp", "Colour", "Owner", "Entries"};
}  // namespace

void InternHarbourNames() {
  for (char const* name : kNames) cl_PropertyIDFactory::GetInstance()->GetPropertyID(name);
}

t_Harbour BuildHarbour(bool scrambled) {
  std::vector<tCrate*> crates(kCrates);
  std::vector<tBarrel*> barrels(kCrates);
  std::vector<cl_CoreNode*> lids(kCrates);
  // Lives until the function returns, so that no later object can reuse a padding block.
  std::vector<std::unique_ptr<char[]>> padding;
  for (int n = 0; n < kCrates; ++n) {
    // With five crates, scrambled rounds visit indices 4, 3, 2, 1, 0.
    int const i = scrambled ? kCrates - 1 - n : n;
    if (scrambled) {
      padding.emplace_back(new char[24 + 40 * n]);
      lids[i] = new cl_CoreNode("Lid");
      barrels[i] = new tBarrel;
      padding.emplace_back(new char[200]);
      crates[i] = new tCrate;
    } else {
      crates[i] = new tCrate;
      barrels[i] = new tBarrel;
      lids[i] = new cl_CoreNode("Lid");
    }
  }
  auto* harbour = new cl_CoreNode("Harbour");
  auto* ledger = new cl_PropertyHolder;

  harbour->SetValueInt("Year", 1652);
  harbour->SetValueString("Title", "Salt Quay");
  harbour->SetValueFloat("Tide", 0.5f);
  harbour->AddProperty(*new cl_BoolProperty("Charted", true));
  // Runs in index order for both layouts, which keeps children, links and values the same.
  for (int i = 0; i < kCrates; ++i) {
    tCrate* const crate = crates[i];
    crate->SetName(("Crate" + std::to_string(i)).c_str());
    harbour->AddChild(*crate);
    crate->AddChild(*lids[i]);
    crate->SetValueInt("Stamp", 100 + i);
    crate->SetValueString("Colour", i % 2 ? "tar" : "oak");
    lids[i]->SetValueString("Colour", "pale");
    crate->m_Weight = 10 + 7 * i;
    crate->m_Label = ("fish, lot " + std::to_string(i)).c_str();
    crate->m_spContent = barrels[i];
    barrels[i]->m_Litres = 40 + i;
    barrels[i]->m_Brand = i % 2 ? "Brine" : "Rum";
    if (i > 0) crates[i - 1]->AddLink(*crate);  // along the quay, no cycle
  }
  ledger->SetValueString("Owner", "the harbour master");
  ledger->SetValueInt("Entries", kCrates);
  harbour->AddLink(*ledger);
  // The first barrel is a root too, reached also through its crate.
  return {cl_SmartPointer<cl_Serializeable>(harbour), cl_SmartPointer<cl_Serializeable>(ledger),
          cl_SmartPointer<cl_Serializeable>(barrels[0])};
}

std::vector<unsigned char> SaveHarbour(t_Harbour const& roots, unsigned int flags) {
  cl_SerializeStream saver;
  for (auto const& root : roots) saver.AddSerializeable(*root);
  saver.SetSerializeFlags(flags);
  cl_MemoryDataStream memory;
  if (!saver.Save(memory)) return {};
  // Copies the bytes, since the stream dies on return.
  return {memory.GetData(), memory.GetData() + memory.GetSize()};
}

}  // namespace orvan::kernel::test
