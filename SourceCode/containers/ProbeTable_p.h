// The library's one open-addressing hash table: linear probing over a power of
// two of slots, at most half of them filled (or erased), so that every probe
// meets an empty slot soon. Private to the library.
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
class cl_ProbeTable {
 public:
  using t_Slot = typename Traits::t_Slot;
  using t_Key = typename Traits::t_Key;
  using t_Slots = std::vector<t_Slot>;

  static constexpr bool kErases = ErasingProbeTraits<Traits>;
  static_assert((Traits::kFirstSlots & (Traits::kFirstSlots - 1)) == 0 && Traits::kFirstSlots > 1,
                "the first size of a table is a power of two");

  cl_ProbeTable() = delete;

  /// The index of the slot filled with `key`, or slots.size() if there is none.
  static std::size_t IndexOf(t_Slots const& slots, t_Key key) {
    if (slots.empty()) return 0;
    std::size_t const mask = slots.size() - 1;
    for (std::size_t i = Traits::Hash(key) & mask;; i = (i + 1) & mask) {
      t_Slot const& slot = slots[i];
      if (Traits::IsFilled(slot)) {
        if (Traits::Matches(slot, key)) return i;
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
    std::size_t const mask = slots.size() - 1;
    std::size_t i = Traits::Hash(key) & mask;
    while (Traits::IsFilled(slots[i])) i = (i + 1) & mask;
    ++filled;
    return slots[i];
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
    std::size_t const mask = slots.size() - 1;
    std::size_t reuse = slots.size();
    std::size_t i = Traits::Hash(key) & mask;
    for (;; i = (i + 1) & mask) {
      t_Slot const& slot = slots[i];
      if (Traits::IsFilled(slot)) {
        if (Traits::Matches(slot, key)) return {&slots[i], false};
      } else if (Traits::IsErased(slot)) {
        if (reuse == slots.size()) reuse = i;
      } else {
        break;
      }
    }
    if (reuse != slots.size()) {
      i = reuse;
      --erased;
    }
    ++filled;
    return {&slots[i], true};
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
    std::size_t const mask = size - 1;
    for (t_Slot const& slot : old) {
      if (!Traits::IsFilled(slot)) continue;
      std::size_t i = Traits::HashOf(slot) & mask;
      while (Traits::IsFilled(slots[i])) i = (i + 1) & mask;
      slots[i] = slot;
    }
  }
};

}  // namespace orvan::kernel::detail
