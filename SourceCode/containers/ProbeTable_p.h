// The library's one open-addressing hash table: linear probing over a power of
// two of slots, at most half of them filled (or erased), so that every probe
// meets an empty slot soon. Private to the library.
//
// Keys drawn in runs (identifiers counted up, the objects of one page) fill
// whole blocks of neighbouring slots, and linear probing then turns one taken
// block into a cluster that every key sent there walks slot by slot. A table
// whose traits name their runs probes by blocks instead: from its home slot a
// key steps to the same place in the block a second hash of its run picks,
// and so on through every block, so that a run whose home block is taken
// settles in one other block, its keys two probes from home.
//
// The table is a set of operations over storage its user owns, a
// std::vector of slots and the counts beside it: several users keep the
// table in a class of a public header, which may name a vector of its own
// slot type but never this header. What differs between the tables is said by
// a traits class, in the way of a DenseMapInfo:
//
//   struct Traits {
//     using t_Slot = ...;  // a value-initialised slot is empty
//     using t_Key = ...;   // passed by value
//     static constexpr std::size_t kFirstSlots = ...;  // a power of two
//     static std::size_t Hash(t_Key key);              // masked by the table
//     static std::size_t HashOf(t_Slot const& slot);   // of a filled slot
//     static bool IsFilled(t_Slot const& slot);
//     static bool Matches(t_Slot const& slot, t_Key key);  // slot is filled
//     // Only in a table that erases: an erased slot is not filled, and a
//     // lookup steps over it where it stops at an empty one.
//     static bool IsErased(t_Slot const& slot);
//     static t_Slot Erased();
//     // Only in a table that probes by blocks: the slots of one block, a
//     // power of two no larger than kFirstSlots, and the second hash of a
//     // key's run (any value; the table makes it odd).
//     static constexpr std::size_t kRunSlots = ...;
//     static std::size_t RunStep(t_Key key);
//     static std::size_t RunStepOf(t_Slot const& slot);  // of a filled slot
//   };
//
// Where slots are placed depends only on the order of insertions and
// erasures, so a table filled alike is laid out alike.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <utility>
#include <vector>

namespace orvan::kernel::detail {

template <class Traits>
concept ErasingProbeTraits = requires(typename Traits::t_Slot const& slot) {
  { Traits::IsErased(slot) } -> std::same_as<bool>;
  { Traits::Erased() } -> std::same_as<typename Traits::t_Slot>;
};

template <class Traits>
concept RunProbeTraits = requires(typename Traits::t_Key key, typename Traits::t_Slot const& slot) {
  { Traits::kRunSlots } -> std::convertible_to<std::size_t>;
  { Traits::RunStep(key) } -> std::same_as<std::size_t>;
  { Traits::RunStepOf(slot) } -> std::same_as<std::size_t>;
};

template <class Traits>
class cl_ProbeTable {
 public:
  using t_Slot = typename Traits::t_Slot;
  using t_Key = typename Traits::t_Key;
  using t_Slots = std::vector<t_Slot>;

  static constexpr bool kErases = ErasingProbeTraits<Traits>;
  static constexpr bool kProbesRuns = RunProbeTraits<Traits>;
  static_assert((Traits::kFirstSlots & (Traits::kFirstSlots - 1)) == 0 && Traits::kFirstSlots > 1,
                "the first size of a table is a power of two");

  cl_ProbeTable() = delete;

  /// The index of the slot filled with `key`, or slots.size() if there is none.
  static std::size_t IndexOf(t_Slots const& slots, t_Key key) {
    if (slots.empty()) return 0;
    for (cl_Path path(slots.size(), Traits::Hash(key), StepOfKey(key));; path.Next()) {
      t_Slot const& slot = slots[*path];
      if (Traits::IsFilled(slot)) {
        if (Traits::Matches(slot, key)) return *path;
      } else if (!IsErased(slot)) {
        return slots.size();
      }
    }
  }

  /// The slot filled with `key`, or null.
  static t_Slot* Find(t_Slots& slots, t_Key key) {
    std::size_t const i = IndexOf(slots, key);
    return i < slots.size() ? &slots[i] : nullptr;
  }
  static t_Slot const* Find(t_Slots const& slots, t_Key key) {
    std::size_t const i = IndexOf(slots, key);
    return i < slots.size() ? &slots[i] : nullptr;
  }

  /// The slot where `key` goes, counted in `filled`; the caller fills it so
  /// that the traits find `key` there. Grows the table first if one more
  /// entry would fill more than half of it. REQUIRES: `key` is absent, and
  /// the table does not erase (an erasing one enters through FindOrInsert).
  static t_Slot& Insert(t_Slots& slots, std::size_t& filled, t_Key key) requires(!kErases) {
    std::size_t erased = 0;
    MakeRoom(slots, filled, erased);
    cl_Path path(slots.size(), Traits::Hash(key), StepOfKey(key));
    while (Traits::IsFilled(slots[*path])) path.Next();
    ++filled;
    return slots[*path];
  }

  /// The slot filled with `key` and false, or else the slot where `key` goes
  /// (the first erased slot on its path, if any) and true; the caller fills a
  /// new slot. Makes room first, also when `key` turns out to be present:
  /// an erasing table is rebuilt when its filled and erased slots together
  /// would fill more than half of it, at twice its size while the filled
  /// ones would fill more than a quarter, else at its size, which only drops
  /// the erased slots.
  static std::pair<t_Slot*, bool> FindOrInsert(t_Slots& slots, std::size_t& filled,
                                               std::size_t& erased, t_Key key) requires kErases {
    MakeRoom(slots, filled, erased);
    std::size_t reuse = slots.size();
    cl_Path path(slots.size(), Traits::Hash(key), StepOfKey(key));
    for (;; path.Next()) {
      t_Slot const& slot = slots[*path];
      if (Traits::IsFilled(slot)) {
        if (Traits::Matches(slot, key)) return {&slots[*path], false};
      } else if (Traits::IsErased(slot)) {
        if (reuse == slots.size()) reuse = *path;
      } else {
        break;
      }
    }
    std::size_t i = *path;
    if (reuse != slots.size()) {
      i = reuse;
      --erased;
    }
    ++filled;
    return {&slots[i], true};
  }

  /// The slot where `key` goes (the first one on its path that is not
  /// filled), counted in `filled`; the caller fills it. Makes room as
  /// FindOrInsert does, but does not look for `key`. REQUIRES: `key` is
  /// absent (a caller that knows every entered key to be smaller, say).
  static t_Slot& InsertAbsent(t_Slots& slots, std::size_t& filled, std::size_t& erased,
                              t_Key key) requires kErases {
    MakeRoom(slots, filled, erased);
    cl_Path path(slots.size(), Traits::Hash(key), StepOfKey(key));
    while (Traits::IsFilled(slots[*path])) path.Next();
    if (Traits::IsErased(slots[*path])) --erased;
    ++filled;
    return slots[*path];
  }

  /// Empties the filled slot at `index` (from IndexOf), leaving a mark that
  /// lookups step over.
  static void EraseAt(t_Slots& slots, std::size_t& filled, std::size_t& erased,
                      std::size_t index) requires kErases {
    slots[index] = Traits::Erased();
    --filled;
    ++erased;
  }

  /// Forgets every entry and gives the memory back.
  static void Clear(t_Slots& slots, std::size_t& filled) {
    t_Slots().swap(slots);
    filled = 0;
  }

 private:
  // The slots a key visits, from its home: one after the other, or, in a
  // table that probes by blocks, the same place in block after block at the
  // stride of the run's odd step, which meets every block once; back in the
  // block it began the round in, the key moves on by one slot there and
  // starts the next round. Either way every slot is met once before any
  // again, so a path always reaches an empty slot.
  class cl_Path {
   public:
    cl_Path(std::size_t size, std::size_t hash, std::size_t step)
        : m_Mask(size - 1), m_Index(hash & m_Mask) {
      if constexpr (kProbesRuns) {
        constexpr std::size_t run = Traits::kRunSlots;
        static_assert((run & (run - 1)) == 0 && run <= Traits::kFirstSlots,
                      "a block is a power of two of slots that fits the first table");
        m_Stride = ((step | 1) * run) & m_Mask;
        m_Blocks = size / run;
      } else {
        static_cast<void>(step);
      }
    }
    std::size_t operator*() const { return m_Index; }
    void Next() {
      if constexpr (kProbesRuns) {
        constexpr std::size_t run = Traits::kRunSlots;
        m_Index = (m_Index + m_Stride) & m_Mask;
        if (++m_Visited == m_Blocks) {
          m_Visited = 0;
          m_Index = (m_Index & ~(run - 1)) | ((m_Index + 1) & (run - 1));
        }
      } else {
        m_Index = (m_Index + 1) & m_Mask;
      }
    }

   private:
    std::size_t m_Mask;
    std::size_t m_Index;
    std::size_t m_Stride = 0;
    std::size_t m_Blocks = 0;
    std::size_t m_Visited = 0;
  };

  static std::size_t StepOfKey(t_Key key) {
    if constexpr (kProbesRuns) {
      return Traits::RunStep(key);
    } else {
      static_cast<void>(key);
      return 0;
    }
  }

  static std::size_t StepOfSlot(t_Slot const& slot) {
    if constexpr (kProbesRuns) {
      return Traits::RunStepOf(slot);
    } else {
      static_cast<void>(slot);
      return 0;
    }
  }

  static bool IsErased(t_Slot const& slot) {
    if constexpr (kErases) {
      return Traits::IsErased(slot);
    } else {
      static_cast<void>(slot);
      return false;
    }
  }

  static void MakeRoom(t_Slots& slots, std::size_t filled, std::size_t& erased) {
    if ((filled + erased + 1) * 2 <= slots.size()) return;
    // Without erased slots the filled ones alone pass half, and so a quarter:
    // the table doubles.
    bool const grow = (filled + 1) * 4 > slots.size();
    Rebuild(slots, std::max(Traits::kFirstSlots, grow ? slots.size() * 2 : slots.size()));
    erased = 0;
  }

  static void Rebuild(t_Slots& slots, std::size_t size) {
    t_Slots old(size);
    old.swap(slots);
    for (t_Slot const& slot : old) {
      if (!Traits::IsFilled(slot)) continue;
      cl_Path path(size, Traits::HashOf(slot), StepOfSlot(slot));
      while (Traits::IsFilled(slots[*path])) path.Next();
      slots[*path] = slot;
    }
  }
};

}  // namespace orvan::kernel::detail
