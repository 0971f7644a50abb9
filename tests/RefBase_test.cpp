#include "RefBase.h"
#include "memory/MemoryStatistics.h"
#include "smallblocks_p.h"
#include "support/capture.h"
#include "support/deep_stack.h"
#include "tracedheap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvan {
namespace {

using test::AssertCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records its own destruction; exposes the weak list for the tests.
class Tracked : public cl_RootRef {
 public:
  explicit Tracked(bool* destroyed = nullptr) : m_pDestroyed(destroyed) {}
  ~Tracked() override {
    if (m_pDestroyed) *m_pDestroyed = true;
  }
  std::size_t WeakCount() const { return m_WeakRefs.size(); }
  void const* WeakRef(std::size_t index) const { return m_WeakRefs[index]; }
  void CorruptWeakList() { m_WeakRefs.push_back(nullptr); }

 private:
  bool* m_pDestroyed;
};

using Ptr = cl_SmartPointer<Tracked>;

// Gives the pointer's own address, not the object's, in the untyped form that the tests compare
// with GetHardRef.
void* Addr(Ptr& p) { return &p; }

TEST(RefCounting, NewObjectHasNoReferences) {
  Tracked object;
  EXPECT_EQ(object.GetRefCnt(), 0);
  EXPECT_EQ(object.GetHardRefCount(), 0u);
  EXPECT_STREQ(object.TraceSmartpointer(), "");
}

// Removal fills the gap with the last entry instead of shifting the rest: [p1, p2, p3] becomes
// [p3, p2], so p3 goes from slot 2 to slot 0 and p2 stays at 1.
TEST(RefCounting, LeavingPointerIsReplacedByTheLast) {
  bool destroyed = false;
  auto* object = new Tracked(&destroyed);
  // Held in an optional so that this pointer can end before the two declared after it.
  std::optional<Ptr> p1(object);
  Ptr p2(object);
  Ptr p3(object);
  EXPECT_EQ(p1->m_Index, 0);
  EXPECT_EQ(p2.m_Index, 1);
  EXPECT_EQ(p3.m_Index, 2);
  EXPECT_EQ(object->GetRefCnt(), 3);

  p1.reset();
  EXPECT_EQ(object->GetRefCnt(), 2);
  ASSERT_EQ(object->GetHardRefCount(), 2u);
  EXPECT_EQ(object->GetHardRef(0), Addr(p3));
  EXPECT_EQ(object->GetHardRef(1), Addr(p2));
  EXPECT_EQ(p3.m_Index, 0);
  EXPECT_EQ(p2.m_Index, 1);
  EXPECT_FALSE(destroyed);
}

TEST(RefCounting, LastSmartPointerDestroysTheObject) {
  bool destroyed = false;
  {
    Ptr p(new Tracked(&destroyed));
    Ptr copy(p);
    EXPECT_EQ(p->GetRefCnt(), 2);
  }
  EXPECT_TRUE(destroyed);
}

// The slots show that nothing was released and registered anew: had p left and come back, other
// would have moved to slot 0 and p would sit at slot 1.
TEST(RefCounting, AssigningTheHeldObjectChangesNothing) {
  Ptr p(new Tracked);
  Ptr other(p);
  Tracked* object = p;
  p = object;
  EXPECT_EQ(p.m_Index, 0);
  p = other;
  EXPECT_EQ(p.m_Index, 0);
  EXPECT_EQ(other.m_Index, 1);
  EXPECT_EQ(object->GetRefCnt(), 2);
}

TEST(RefCounting, AssignmentMovesBetweenObjects) {
  bool firstDestroyed = false;
  auto* second = new Tracked;
  Ptr keep(second);
  Ptr p(new Tracked(&firstDestroyed));
  // p held the first object alone, so that object dies here; keep already has slot 0 of the
  // second, so p gets slot 1.
  p = second;
  EXPECT_TRUE(firstDestroyed);
  EXPECT_EQ(second->GetRefCnt(), 2);
  EXPECT_EQ(p.m_Index, 1);
  // An empty pointer is in no list, which m_Index shows as -1.
  p = nullptr;
  EXPECT_EQ(p.m_Index, -1);
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_EQ(second->GetRefCnt(), 1);
}

// A node that holds its only child.
class Node : public Tracked {
 public:
  explicit Node(bool* destroyed) : Tracked(destroyed) {}
  cl_SmartPointer<Tracked> m_spChild;
};

// The child lives only through the parent, and the parent only through p. The assignment must
// therefore take its reference to the child before it gives up the parent, or the child would be
// destroyed along with it.
TEST(RefCounting, AssigningTheOnlyChildOfTheOnlyHolderKeepsTheChild) {
  bool parentDestroyed = false;
  bool childDestroyed = false;
  auto* parent = new Node(&parentDestroyed);
  auto* child = new Tracked(&childDestroyed);
  parent->m_spChild = child;
  cl_SmartPointer<Tracked> p(parent);

  p = child;

  EXPECT_TRUE(parentDestroyed);
  EXPECT_FALSE(childDestroyed);
  EXPECT_EQ(child->GetRefCnt(), 1);
  ASSERT_EQ(child->GetHardRefCount(), 1u);
  EXPECT_EQ(child->GetHardRef(0), static_cast<void*>(&p));
  // The parent's member had slot 0 of the child's list; when it left with the parent, p was moved
  // into its place.
  EXPECT_EQ(p.m_Index, 0);
}

TEST(RefCounting, BareReferences) {
  bool destroyed = false;
  auto* object = new Tracked(&destroyed);
  // Passing null counts a reference without a list entry, so the count and the list length differ
  // from here on.
  object->AddRef(nullptr);
  EXPECT_EQ(object->GetRefCnt(), 1);
  EXPECT_EQ(object->GetHardRefCount(), 0u);
  object->Release(nullptr);
  EXPECT_TRUE(destroyed);

  destroyed = false;
  object = new Tracked(&destroyed);
  object->AddRef(nullptr);
  // Brings the count back to zero but leaves the object alive, so somebody still has to destroy
  // it; below, a short-lived smart pointer does so by taking the count to 1 and back to 0.
  object->ReleaseNoDelete();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(object->GetRefCnt(), 0);
  { Ptr p(object); }
  EXPECT_TRUE(destroyed);
}

TEST(RefCounting, ConvertingCopyRegistersWithTheObject) {
  Ptr derived(new Tracked);
  // The base-class pointer is a separate holder with its own entry, after the one of derived in
  // slot 0.
  cl_SmartPointer<cl_RootRef> base(derived);
  EXPECT_EQ(base.Get(), derived.Get());
  EXPECT_EQ(base.m_Index, 1);
  EXPECT_EQ(derived->GetHardRef(1), static_cast<void*>(&base));
}

TEST(RefCounting, CopiesOfObjectsStartWithoutReferences) {
  Ptr original(new Tracked);
  // The references belong to pointers aimed at the original, so a copy must start with a zero
  // count and an empty list; otherwise it would claim holders that do not point to it.
  Tracked copy(*original);
  EXPECT_EQ(copy.GetRefCnt(), 0);
  EXPECT_EQ(copy.GetHardRefCount(), 0u);
  EXPECT_TRUE(copy == *original);  // the root part, OID included, is copied

  Ptr held(new Tracked);
  *held = *original;
  // Assignment likewise leaves the target's own count and list alone: held remains its one holder.
  EXPECT_EQ(held->GetRefCnt(), 1);
  EXPECT_EQ(held->GetHardRefCount(), 1u);
}

// ---------------------------------------------------------------------------
// The reference lists: one entry inline, more in a block of their own

// Five words on 64-bit (40 bytes), six 32-bit words on 32-bit (24 bytes): the
// root part, the count, and one word for each list.
static_assert(sizeof(cl_RootRef) == 4 * sizeof(void*) + 2 * sizeof(std::uint32_t));

// Watching the heap from before main: a block allocated before the hook and
// freed while a test counts would hide one that the test leaks.
bool const g_bHeapWatched =
    cl_MemoryStatistics::InstallHook() || cl_MemoryStatistics::IsHookInstalled();

// Heap blocks alive now, when the build watches the heap; -1 otherwise.
long long LiveBlocks() {
  // The objects and the lists' blocks are pooled where the pool is built; a
  // pooled block makes no heap event of its own, and the slabs' heap events
  // would only blur the count.
  if (orvan::detail::IsSmallBlockPoolBuilt())
    return static_cast<long long>(orvan::detail::PooledBlocksOfThisThread());
  if (!g_bHeapWatched) return -1;
  return static_cast<long long>(cl_MemoryStatistics::GetAllocCount()) -
         static_cast<long long>(cl_MemoryStatistics::GetFreeCount());
}

// Every registered pointer is found at the position it knows, and the list
// holds exactly those pointers.
template <class P>
void ExpectListHolds(std::size_t count, void const* (*at)(std::size_t),
                     std::vector<std::unique_ptr<P>> const& pointers) {
  std::size_t live = 0;
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    P const* const p = pointers[i].get();
    if (!p) continue;
    ++live;
    auto const index = static_cast<std::size_t>(p->m_Index);
    if (p->m_Index < 0 || index >= count || at(index) != p) {
      ADD_FAILURE() << "pointer " << i << " is not at its position " << p->m_Index;
      return;
    }
  }
  EXPECT_EQ(count, live);
}

// Takes `count` references and drops them in `order` (positions in the order
// they were taken), checking the list after every step, then takes and drops
// them once more: a block made for the first round serves the second.
template <class P, class Count, class At>
void TakeAndDropInOrder(Tracked* object, std::vector<std::size_t> const& order, Count list, At at) {
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<P>> pointers;
    for (std::size_t i = 0; i < order.size(); ++i) {
      pointers.push_back(std::make_unique<P>(object));
      EXPECT_EQ(pointers.back()->m_Index, static_cast<int>(i));
    }
    ExpectListHolds(list(), at, pointers);
    for (std::size_t leaving : order) {
      pointers[leaving].reset();
      ExpectListHolds(list(), at, pointers);
    }
    EXPECT_EQ(list(), 0u);
  }
}

// Every order of two, three and four, lists of 40 dropped from either end,
// and a thousand dropped from the middle out (past several growths).
std::vector<std::vector<std::size_t>> RemovalOrders() {
  std::vector<std::vector<std::size_t>> orders;
  for (std::size_t n = 1; n <= 4; ++n) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    do {
      orders.push_back(order);
    } while (std::next_permutation(order.begin(), order.end()));
  }
  std::vector<std::size_t> forward(40);
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  orders.push_back(forward);
  orders.emplace_back(forward.rbegin(), forward.rend());
  std::vector<std::size_t> middleOut;
  for (std::size_t i = 0; i < 500; ++i) {
    middleOut.push_back(499 - i);
    middleOut.push_back(500 + i);
  }
  orders.push_back(middleOut);
  return orders;
}

std::string OrderText(std::vector<std::size_t> const& order) {
  std::string text;
  for (std::size_t i : order) text += std::to_string(i) + " ";
  return text;
}

Tracked* g_pListed = nullptr;

TEST(RefLists, HardReferencesLeaveInAnyOrder) {
  auto* object = new Tracked;
  object->AddRef(nullptr);  // keeps the object while its pointers come and go
  g_pListed = object;
  for (auto const& order : RemovalOrders()) {
    SCOPED_TRACE(OrderText(order));
    TakeAndDropInOrder<Ptr>(
        object, order, [object] { return std::size_t{object->GetHardRefCount()}; },
        [](std::size_t i) -> void const* {
          return g_pListed->GetHardRef(static_cast<unsigned int>(i));
        });
    EXPECT_EQ(object->GetRefCnt(), 1);
  }
  g_pListed = nullptr;
  object->Release(nullptr);
}

TEST(RefLists, WeakReferencesLeaveInAnyOrder) {
  Ptr owner(new Tracked);
  g_pListed = owner.Get();
  for (auto const& order : RemovalOrders()) {
    SCOPED_TRACE(OrderText(order));
    TakeAndDropInOrder<cl_WeakPointer<Tracked>>(
        owner.Get(), order, [&owner] { return owner->WeakCount(); },
        [](std::size_t i) { return g_pListed->WeakRef(i); });
  }
  g_pListed = nullptr;
}

TEST(RefLists, OneReferenceOfEachKindStaysInline) {
  if (LiveBlocks() < 0) GTEST_SKIP() << "this build does not watch the heap";
  auto* object = new Tracked;
  long long const before = LiveBlocks();
  {
    Ptr p(object);
    cl_WeakPointer<Tracked> w(object);
    EXPECT_EQ(LiveBlocks(), before);
    Ptr other(object);
    other = nullptr;  // two hard references and back to one
    EXPECT_EQ(LiveBlocks(), before + 1) << "the second reference spills";
    p->AddRef(nullptr);
  }
  EXPECT_EQ(LiveBlocks(), before) << "an emptied list gives its block back";
  object->Release(nullptr);
}

TEST(RefLists, AnObjectDiesWithBothListsSpilled) {
  bool destroyed = false;
  auto* object = new Tracked(&destroyed);
  long long const before = LiveBlocks();
  {
    std::vector<cl_WeakPointer<Tracked>> weak(5, cl_WeakPointer<Tracked>(object));
    auto first = std::make_unique<Ptr>(object);
    auto second = std::make_unique<Ptr>(object);
    EXPECT_EQ(object->GetHardRefCount(), 2u);
    first.reset();
    EXPECT_FALSE(destroyed);
    // The hard list's block is still there when the last reference goes.
    second.reset();
    EXPECT_TRUE(destroyed);
    for (auto const& w : weak) {
      EXPECT_EQ(w.Get(), nullptr);
      EXPECT_EQ(w.m_Index, -1);
    }
  }
  if (before >= 0) {
    EXPECT_EQ(LiveBlocks(), before - 1) << "the object and both blocks are gone";
  }
}

TEST(RefLists, AnObjectDestroyedByItsOwnerGivesBackTheBlocksOfPointersStillRegistered) {
  // A member or a stack object dies with its owner, whatever still points
  // to it; the lists' blocks go with it.
  long long const before = LiveBlocks();
  {
    alignas(Tracked) unsigned char storage[sizeof(Tracked)];
    auto* object = new (storage) Tracked;
    std::vector<Ptr> hard(3, Ptr(object));
    std::vector<cl_WeakPointer<Tracked>> weak(3, cl_WeakPointer<Tracked>(object));
    for (auto& p : hard) p.m_pObject = nullptr;  // forgotten, not released
    object->~Tracked();
    for (auto const& w : weak) EXPECT_EQ(w.Get(), nullptr);
  }
  if (before >= 0) {
    EXPECT_EQ(LiveBlocks(), before);
  }
}

TEST(RefLists, CopiesStartEmptyAndAssignmentKeepsTheTargetsLists) {
  Ptr original(new Tracked);
  Ptr second(original);
  cl_WeakPointer<Tracked> w1(original.Get());
  cl_WeakPointer<Tracked> w2(original.Get());
  {
    Tracked copy(*original);
    EXPECT_EQ(copy.GetRefCnt(), 0);
    EXPECT_EQ(copy.GetHardRefCount(), 0u);
    EXPECT_EQ(copy.WeakCount(), 0u);
  }  // its death leaves the original's weak pointers alone
  EXPECT_EQ(w1.Get(), original.Get());
  EXPECT_EQ(w2.Get(), original.Get());

  Ptr held(new Tracked);
  cl_WeakPointer<Tracked> seen(held.Get());
  *held = *original;
  ASSERT_EQ(held->GetHardRefCount(), 1u);
  EXPECT_EQ(held->GetHardRef(0), static_cast<void*>(&held));
  ASSERT_EQ(held->WeakCount(), 1u);
  EXPECT_EQ(held->WeakRef(0), static_cast<void const*>(&seen));
  ASSERT_EQ(original->GetHardRefCount(), 2u);
  EXPECT_EQ(original->WeakCount(), 2u);
}

TEST(RefCountingChecks, ReleaseWithAnUnregisteredPointerKeepsTheListIntact) {
  AssertCapture asserts;
  Ptr p(new Tracked);
  Ptr stray;
  stray.m_pObject = p.Get();  // claims the object without registering
  stray.m_Index = -1;
  // Raises the count from 1 to 2, so that the stray release ends at 1; without it the object would
  // be destroyed while p still points to it.
  p->AddRef(nullptr);  // the count the stray release will give up
  p->Release(reinterpret_cast<cl_SmartPointer<cl_RootRef>*>(&stray));
  // Emptied by hand, since the destructor of stray would otherwise release the object a second
  // time.
  stray.m_pObject = nullptr;
  EXPECT_THAT(asserts.Texts(), ElementsAre("Index < m_HardRefs.size()", "m_HardRefs[Index]"));
  EXPECT_EQ(p->GetHardRefCount(), 1u);
  EXPECT_EQ(p->GetHardRef(0), static_cast<void*>(&p));
  EXPECT_EQ(p->GetRefCnt(), 1);
}

TEST(RefCountingChecks, CountsBelowZero) {
  AssertCapture asserts;
  bool destroyed = false;
  auto* object = new Tracked(&destroyed);
  // There is no reference to give up, so the count goes from 0 to -1; this variant reports that
  // without deleting.
  object->ReleaseNoDelete();
  EXPECT_FALSE(destroyed);
  EXPECT_THAT(asserts.Texts(), ElementsAre("cl_RootRef : Ref Count too low"));
  asserts.Clear();
  object->Release(nullptr);  // -2: reported, and the object still goes
  EXPECT_TRUE(destroyed);
  EXPECT_THAT(asserts.Texts(), ElementsAre("cl_RootRef : Ref Count sub zero"));
}

TEST(RefCountingChecks, NoReportsOnNormalUse) {
  AssertCapture asserts;
  {
    Ptr a(new Tracked);
    Ptr b(a);
    a = b;
    b = nullptr;
    // Declared last and so destroyed first, which lets the weak pointer leave the list while the
    // object is still alive.
    cl_WeakPointer<Tracked> w(a);
  }
  EXPECT_TRUE(asserts.All().empty());
}

// ---------------------------------------------------------------------------
// Root objects that `new` did not make

// A registered class that counts its destructions and can tell whether it
// is still intact.
class Placed : public cl_RootRef {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new Placed; }
  explicit Placed(int* destructions = nullptr) : m_pDestructions(destructions) {}
  // Counts the destruction and wipes the payload; an unchanged 0x5AFE together with a zero counter
  // tells ReleaseToZeroKeepsTheObject that no destructor has run.
  ~Placed() override {
    if (m_pDestructions) ++*m_pDestructions;
    m_Payload = 0;
  }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  // Public because members and array elements are made by the default constructor and get their
  // counter attached afterwards.
  int* m_pDestructions;
  int m_Payload = 0x5AFE;
};
// The name given here is the one that the expected message in kNotOnTheHeap quotes.
st_ObjectCreateStruct Placed::m_cs("Placed", &Placed::CreateInstance, &cl_RootRef::m_cs, 0);

constexpr char kNotOnTheHeap[] =
    "cl_RootRef : object 'Placed' is not on the heap; it is not deleted";

// The last reference goes twice; each time the object is reported and kept,
// and it stays usable for its real owner.
void ReleaseToZeroKeepsTheObject(Placed& object, int const& destructions) {
  AssertCapture asserts;
  {
    // Two holders take the count to 2, and at the end of the block it falls to 1 and then 0; just
    // the last step reports, hence a single text.
    cl_SmartPointer<Placed> first(&object);
    cl_SmartPointer<Placed> second(first);
  }
  EXPECT_THAT(asserts.Texts(), ElementsAre(kNotOnTheHeap));
  EXPECT_EQ(destructions, 0);
  EXPECT_EQ(object.m_Payload, 0x5AFE);
  EXPECT_EQ(object.GetRefCnt(), 0);
  EXPECT_EQ(object.GetHardRefCount(), 0u);

  // Cleared so that the second round, made with a bare reference, is seen to report again by
  // itself.
  asserts.Clear();
  cl_WeakPointer<Placed> weak(&object);
  object.AddRef(nullptr);
  object.Release(nullptr);
  EXPECT_THAT(asserts.Texts(), ElementsAre(kNotOnTheHeap));
  EXPECT_EQ(weak.Get(), &object) << "not destroyed, so its weak pointers stay";
  EXPECT_EQ(destructions, 0);
}

struct st_Placement {
  char const* name;
  // Makes an object in its place, runs ReleaseToZeroKeepsTheObject on it, ends
  // its life the way that place does, and returns its destructions.
  int (*run)();
};

st_Placement const kPlacements[] = {
    {"OnTheStack",
     [] {
       int destructions = 0;
       {
         // The inner block ends the object's life before the counter is read; returning from
         // inside it would yield 0.
         Placed object(&destructions);
         ReleaseToZeroKeepsTheObject(object, destructions);
       }
       return destructions;
     }},
    {"AsAMemberOfAPlainHeapObject",
     [] {
       struct st_Owner {
         // Pushes the member away from the start of the heap block, so its address is not one that
         // the allocation returned.
         int before = 0;
         Placed member;
       };
       int destructions = 0;
       auto owner = std::make_unique<st_Owner>();
       owner->member.m_pDestructions = &destructions;
       ReleaseToZeroKeepsTheObject(owner->member, destructions);
       owner.reset();
       return destructions;
     }},
    {"PlacedIntoABuffer",
     [] {
       int destructions = 0;
       alignas(Placed) unsigned char storage[sizeof(Placed)];
       auto* object = new (storage) Placed(&destructions);
       ReleaseToZeroKeepsTheObject(*object, destructions);
       // Placement new has no matching delete, so the destructor is called by hand; the storage
       // itself goes with the stack frame.
       object->~Placed();
       return destructions;
     }},
    {"InsideAnArrayOfRootObjects",
     [] {
       // A traced block, but the elements do not start it.
       int destructions = 0;
       auto* array = new Placed[2];
       // Only element 1 gets a counter. The array delete destroys both elements, but the result is
       // still 1 because element 0 has none to raise.
       array[1].m_pDestructions = &destructions;
       ReleaseToZeroKeepsTheObject(array[1], destructions);
       delete[] array;
       return destructions;
     }},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(st_Placement const& placement, std::ostream* os) { *os << placement.name; }

// Adds nothing of its own; it exists to carry the table row as the test parameter.
class RootObjectNotFromNew : public ::testing::TestWithParam<st_Placement> {};

// One destruction in total: zero would mean that the owner's cleanup did not run, two that the
// release had destroyed the object as well.
TEST_P(RootObjectNotFromNew, ReleaseReportsItAndItsOwnerDestroysItOnce) {
  EXPECT_EQ(GetParam().run(), 1);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Places, RootObjectNotFromNew, ::testing::ValuesIn(kPlacements),
                         [](auto const& info) { return std::string(info.param.name); });

// The counterpart to the table: for an object made by a plain new, the last release destroys it,
// clears the weak pointer and reports nothing.
TEST(RootObjectNotFromNew, HeapObjectsStillDieSilently) {
  AssertCapture asserts;
  int destructions = 0;
  cl_WeakPointer<Placed> weak;
  {
    cl_SmartPointer<Placed> object(new Placed(&destructions));
    weak = object.Get();
  }
  EXPECT_EQ(destructions, 1);
  EXPECT_EQ(weak.Get(), nullptr);
  EXPECT_THAT(asserts.Texts(), IsEmpty());
}

TEST(WeakPointer, ClearedWhenTheObjectDies) {
  auto* object = new Tracked;
  std::optional<Ptr> owner(object);
  // The three weak pointers register in three ways, by construction, assignment and copy, and the
  // object's death must reach them all.
  cl_WeakPointer<Tracked> w1(object);
  cl_WeakPointer<Tracked> w2;
  w2 = object;
  cl_WeakPointer<Tracked> w3(w1);
  EXPECT_EQ(object->WeakCount(), 3u);
  EXPECT_EQ(object->GetRefCnt(), 1);  // weak pointers hold nothing
  EXPECT_EQ(w3.Get(), object);

  owner.reset();
  for (auto* w : {&w1, &w2, &w3}) {
    EXPECT_EQ(w->Get(), nullptr);
    // The raw member is checked besides Get(), so a pointer that merely answers null while keeping
    // the old address would fail.
    EXPECT_EQ(w->m_pObject, nullptr);
    EXPECT_EQ(w->m_Index, -1);
  }
}

TEST(WeakPointer, LeavesTheListWhenReassignedOrDestroyed) {
  Ptr a(new Tracked);
  Ptr b(new Tracked);
  auto w1 = std::make_unique<cl_WeakPointer<Tracked>>(a.Get());
  cl_WeakPointer<Tracked> w2(a.Get());
  cl_WeakPointer<Tracked> w3(a.Get());
  // The list goes from [w1, w2, w3] to [w3, w2], the same refilling as in the list of smart
  // pointers.
  w1.reset();  // its entry is taken by the last one
  EXPECT_EQ(a->WeakCount(), 2u);
  EXPECT_EQ(w3.m_Index, 0);
  EXPECT_EQ(w2.m_Index, 1);

  w2 = b.Get();
  EXPECT_EQ(a->WeakCount(), 1u);
  EXPECT_EQ(b->WeakCount(), 1u);
  w3 = nullptr;
  EXPECT_EQ(a->WeakCount(), 0u);
  // The object's death must not touch pointers that have left (ASan sees it).
  a = nullptr;
  EXPECT_EQ(w2.Get(), b.Get());
}

TEST(WeakPointer, EmptyEntryIsReported) {
  AssertCapture asserts;
  {
    auto* object = new Tracked;
    cl_WeakPointer<Tracked> w(object);
    object->CorruptWeakList();
    // The one counted reference, declared after w and so destroyed first: the object dies while
    // its weak list still holds w and the null entry, and the walk over that list reports the
    // null.
    Ptr p(object);
  }
  EXPECT_THAT(asserts.Texts(), ElementsAre("(*i)"));
}

// ---------------------------------------------------------------------------
// Tracing the holders

// A registered holder with a name of its own.
class Holder : public cl_RootRef {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new Holder; }
  // The name appears after the double colon in a trace line, behind the class name taken from the
  // record.
  explicit Holder(std::string name = "holder") : m_Name(std::move(name)) {}
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
  char const* GetName(bool) const override { return m_Name.c_str(); }

  std::string m_Name;
  cl_SmartPointer<cl_RootRef> m_spHeld;
};
st_ObjectCreateStruct Holder::m_cs("Holder", &Holder::CreateInstance, &cl_RootRef::m_cs, 0);

// Answers with a record that is not the registered one of its name.
class Impostor : public Holder {
 public:
  // Equal in content to Holder's record but at another address; the trace thus still prints the
  // name Holder, and adds that the create pointer is invalid.
  static inline st_ObjectCreateStruct ms_Copy{Holder::m_cs};
  using Holder::Holder;
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &ms_Copy; }
};

class Throwing : public Holder {
 public:
  using Holder::Holder;
  // Fails after the class is known, so the trace line keeps Holder and puts (unknown) in place of
  // the name.
  char const* GetName(bool) const override { throw std::runtime_error("no name"); }
};

class Target : public cl_RootRef {
 public:
  char const* GetName(bool) const override { return "target"; }
};

// Lines follow the order of registration, keep before the holder's member. Each line but the last
// ends in a newline.
TEST(TraceSmartpointer, NamesEachHolderOnItsOwnLine) {
  auto* target = new Target;
  cl_SmartPointer<Target> keep(target);  // on the stack: holder unknown
  auto* a = new Holder("first");
  a->m_spHeld = target;
  a->AddRef(nullptr);  // a bare reference: `a` has no holders to trace

  EXPECT_STREQ(target->TraceSmartpointer(),
               "target:Ref: (unknown)::(unknown) \n"
               "target:Ref: Holder::first ");
  // Gives up the bare reference, which deletes the holder and takes its entry out of the target's
  // list.
  a->Release(nullptr);
}

TEST(TraceSmartpointer, NamesTheOnlyHolderAndManyInTheListsOrder) {
  auto* target = new Target;
  target->AddRef(nullptr);
  {
    auto* only = new Holder("only");
    only->m_spHeld = target;
    only->AddRef(nullptr);
    EXPECT_STREQ(target->TraceSmartpointer(), "target:Ref: Holder::only ");
    only->Release(nullptr);
  }
  std::vector<Holder*> holders;
  for (int i = 0; i < 5; ++i) {
    holders.push_back(new Holder("h" + std::to_string(i)));
    holders.back()->m_spHeld = target;
    holders.back()->AddRef(nullptr);
  }
  // h1 leaves; the last one, h4, takes its place.
  holders[1]->Release(nullptr);
  EXPECT_STREQ(target->TraceSmartpointer(),
               "target:Ref: Holder::h0 \n"
               "target:Ref: Holder::h4 \n"
               "target:Ref: Holder::h2 \n"
               "target:Ref: Holder::h3 ");
  for (int i : {0, 2, 3}) holders[static_cast<std::size_t>(i)]->Release(nullptr);
  EXPECT_STREQ(target->TraceSmartpointer(), "target:Ref: Holder::h4 ");
  holders[4]->Release(nullptr);
  EXPECT_STREQ(target->TraceSmartpointer(), "");
  target->Release(nullptr);
}

TEST(TraceSmartpointer, HoldersOfHoldersAreIndentedAndDepthIsLimited) {
  auto* target = new Target;
  cl_SmartPointer<Target> keep(target);
  // A chain of five holders: h0 holds target, h1 holds h0, ...
  std::vector<Holder*> chain;
  cl_RootRef* held = target;
  for (int i = 0; i < 5; ++i) {
    auto* h = new Holder("h" + std::to_string(i));
    // Each new holder takes a reference to the previous one, so the chain is owned from its far
    // end and needs just one more pointer, top, to keep it alive.
    h->m_spHeld = held;
    chain.push_back(h);
    held = h;
  }
  cl_SmartPointer<Holder> top(chain.back());

  // Indentation grows by four spaces a level. Of the five holders, h4 is missing: the trace stops
  // after the fourth level, although h3 does have a holder.
  EXPECT_STREQ(target->TraceSmartpointer(),
               "target:Ref: (unknown)::(unknown) \n"
               "target:Ref: Holder::h0 \n"
               "    h0:Ref: Holder::h1 \n"
               "        h1:Ref: Holder::h2 \n"
               "            h2:Ref: Holder::h3 ");
}

TEST(TraceSmartpointer, NotesForeignRecordsAndFailingHolders) {
  auto* target = new Target;
  cl_SmartPointer<Target> keep(target);
  auto* impostor = new Impostor("fake");
  impostor->m_spHeld = target;
  auto* throwing = new Throwing("never");
  throwing->m_spHeld = target;
  cl_SmartPointer<Holder> k1(impostor);
  cl_SmartPointer<Holder> k2(throwing);

  // The impostor is still followed to its own holder k1, while the branch of the throwing holder
  // ends at its line and k2 does not appear.
  EXPECT_STREQ(target->TraceSmartpointer(),
               "target:Ref: (unknown)::(unknown) \n"
               "target:Ref: Holder::fake (invalid create pointer)\n"
               "    fake:Ref: (unknown)::(unknown) \n"
               "target:Ref: Holder::(unknown) (exception)");
}

TEST(TraceSmartpointer, FollowsSlotArrayBlocksToTheirOwner) {
  // A slot array's storage: the owning array's address, the guard word, then
  // the slots. The array object itself lives inside the holder.
  struct SlotArrayHolder : Holder {
    using Holder::Holder;
    // Stays null; only its address matters, as a place inside the holder to which the block can
    // point back.
    void* m_pFirstSlot = nullptr;  // stands for the array object
  };
  auto* target = new Target;
  cl_SmartPointer<Target> keep(target);
  auto* holder = new SlotArrayHolder("owner");
  cl_SmartPointer<Holder> keepHolder(holder);

  // One pointer width for the owner's address and one for the guard, which fills just four bytes
  // of it; with 8-byte pointers the slot starts at offset 16 and is aligned.
  std::size_t const header = sizeof(void*) + sizeof(void*);
  void* block =
      detail::AllocateTracedBlock(header + sizeof(cl_SmartPointer<Target>), alignof(void*));
  ASSERT_NE(block, nullptr);
  void* owner = &holder->m_pFirstSlot;
  std::uint32_t const guard = 0xBA4711ADu;
  std::memcpy(block, &owner, sizeof owner);
  std::memcpy(static_cast<char*>(block) + sizeof(void*), &guard, sizeof guard);
  auto* slot = new (static_cast<char*>(block) + header) cl_SmartPointer<Target>(target);

  // The slot lies in a block of its own, yet the trace names the holder: the way leads from the
  // slot to its block, from there to the stored owner address, and on to the object around that
  // address.
  EXPECT_STREQ(target->TraceSmartpointer(),
               "target:Ref: (unknown)::(unknown) \n"
               "target:Ref: Holder::owner \n"
               "    owner:Ref: (unknown)::(unknown) ");
  // The slot must leave the target's list before its memory is freed, or the list would keep an
  // address inside a freed block.
  slot->~cl_SmartPointer<Target>();
  detail::FreeTracedBlock(block, alignof(void*));
}

TEST(TraceSmartpointer, LongTextsStayInsideTheBuffer) {
  auto* target = new Target;
  cl_SmartPointer<Target> keep(target);
  std::vector<Holder*> holders;
  for (int i = 0; i < 40; ++i) {
    auto* h = new Holder(std::string(300, static_cast<char>('a' + i % 26)));
    h->m_spHeld = target;
    // A bare reference keeps the holder alive until the loop at the end and adds no nested lines
    // to the text.
    h->AddRef(nullptr);
    holders.push_back(h);
  }
  std::string const text = target->TraceSmartpointer();
  EXPECT_LT(text.size(), 4096u);
  // Each holder piece is cut to its 255-character line buffer.
  std::size_t const second = text.find('\n') + 1;
  std::string const line = text.substr(second, text.find('\n', second) - second);
  // The prefix "Ref: Holder::" takes 13 characters, so 242 of the 300 letters fit into 255;
  // "target:" comes on top, making 262.
  EXPECT_EQ(line, "target:" + std::string("Ref: Holder::") + std::string(242, 'a'));
  // No line starts once the text is past 3900 characters.
  std::size_t lastStart = text.rfind('\n') + 1;
  EXPECT_LE(lastStart - 1, 3900u);
  for (Holder* h : holders) h->Release(nullptr);
}

// A chain in which each object holds the next through a smart-pointer
// member: releasing its head nests one Release per link.
class Link : public cl_RootRef {
 public:
  explicit Link(std::vector<int>* started, int tag) : m_pStarted(started), m_Tag(tag) {}
  // The destructor body runs before the member m_spNext is destroyed, so an object notes its tag
  // before the next link's release can begin.
  ~Link() override {
    if (m_pStarted) m_pStarted->push_back(m_Tag);
  }
  cl_SmartPointer<Link> m_spNext;

 private:
  std::vector<int>* m_pStarted;
  int m_Tag;
};

// Expects a length of at least 1; with 1 the head is also the last link. The returned pointer owns
// the whole chain, while last is a plain pointer that owns nothing.
cl_SmartPointer<Link> MakeChain(int length, std::vector<int>* started, Link** last) {
  cl_SmartPointer<Link> head(new Link(started, 0));
  Link* at = head;
  for (int i = 1; i < length; ++i) {
    at->m_spNext = new Link(started, i);
    at = at->m_spNext;
  }
  *last = at;
  return head;
}

TEST(DeepRelease, AChainGoesWholeBeforeTheReleaseReturnsInTheNestedOrder) {
  // Long enough that deletions past the nesting limit are queued.
  for (int const length : {3, 64, 65, 300}) {
    std::vector<int> started;
    Link* last = nullptr;
    cl_SmartPointer<Link> head = MakeChain(length, &started, &last);
    // Watches the far end: if any deletion were left pending after the assignment below, this
    // pointer would still be set.
    cl_WeakPointer<Link> seenLast(last);
    head = nullptr;
    EXPECT_EQ(seenLast.Get(), nullptr) << length;
    // The tags count up from the head, so a length of 3 must give 0, 1, 2, whether or not
    // deletions were queued.
    std::vector<int> expected(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(started, expected) << length;
  }
}

// Were each release nested in the one before, 8 MiB would leave about 8 bytes of stack per link,
// far too little for a call. The chain records no tags, as only its complete release matters here.
TEST(DeepRelease, AMillionLinksGoOnAnEightMiBStack) {
  bool done = false;
  ASSERT_TRUE(test::RunOnStack(test::kDefaultThreadStack, [&] {
    Link* last = nullptr;
    cl_SmartPointer<Link> head = MakeChain(1000000, nullptr, &last);
    cl_WeakPointer<Link> seenLast(last);
    head = nullptr;
    EXPECT_EQ(seenLast.Get(), nullptr);
    // Set as the last step, so the check after the call shows that the whole body ran on the other
    // stack.
    done = true;
  }));
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace orvan
