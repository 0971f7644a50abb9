// Boost.Serialization, binary archives, on the shared-pointer graph, with
// boost::variant (Boost 1.74 has no support for std::variant) and pointer
// tracking.
#include "serialization_compare_shared.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/weak_ptr.hpp>
#include <boost/variant.hpp>

namespace orvan::bench {

using BoostVariant = boost::variant<int, float, bool, std::string>;

// Found by Boost through argument-dependent lookup in this namespace.
template <class Archive>
void serialize(Archive& archive, SharedNode<BoostVariant>::NamedValue& value,
               unsigned int /*version*/) {
  // Operator & writes on a saving archive and reads on a loading one, so this one order serves
  // both directions and is the format.
  archive& value.name& value.value;
}
template <class Archive>
void serialize(Archive& archive, SharedNode<BoostVariant>& node, unsigned int /*version*/) {
  // A child's parent is a node still being written; tracking stores a reference to it instead of
  // the node again, which ends the cycle.
  archive& node.name& node.values& node.children& node.parent& node.link;
}

namespace {

// Holds no state: each call makes its own archive, so pointer tracking starts afresh.
struct BoostArchiver {
  using Variant = BoostVariant;
  template <class T>
  static T const* GetIf(Variant const* value) {
    // The pointer form of get gives null when another type is held; the reference form would
    // throw.
    return boost::get<T>(value);
  }
  static bool Save(std::ostream& out, std::shared_ptr<SharedNode<Variant>> const& top) {
    try {
      boost::archive::binary_oarchive archive(out);
      archive << top;
    } catch (boost::archive::archive_exception const&) {
      return false;
    }
    return true;
  }
  static bool Load(std::istream& in, std::shared_ptr<SharedNode<Variant>>& top) {
    try {
      // The constructor already reads and checks the archive header, so it has to stand inside the
      // try.
      boost::archive::binary_iarchive archive(in);
      archive >> top;
    } catch (boost::archive::archive_exception const&) {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Contender> MakeBoost() {
  return std::make_unique<SharedGraphContender<BoostArchiver>>();
}

}  // namespace orvan::bench
