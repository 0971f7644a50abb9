// cereal, binary archives, on the shared-pointer graph.
#include "serialization_compare_shared.h"

#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/variant.hpp>
#include <cereal/types/vector.hpp>
#include <variant>

namespace orvan::bench {

using CerealVariant = std::variant<int, float, bool, std::string>;

// Found by cereal through argument-dependent lookup in this namespace.
template <class Archive>
void serialize(Archive& archive, SharedNode<CerealVariant>::NamedValue& value) {
  // The variant is stored as the index of its alternative, then the value: for a bool, 2 and then
  // the bool. Reordering CerealVariant changes the format.
  archive(value.name, value.value);
}
template <class Archive>
void serialize(Archive& archive, SharedNode<CerealVariant>& node) {
  // The first meeting with a shared pointer writes an id and the node, later ones the id alone.
  // Loading registers the pointer before reading its contents, so a child's parent resolves while
  // that parent is still being read.
  archive(node.name, node.values, node.children, node.parent, node.link);
}

namespace {

struct CerealArchiver {
  using Variant = CerealVariant;
  template <class T>
  static T const* GetIf(Variant const* value) {
    return std::get_if<T>(value);
  }
  static bool Save(std::ostream& out, std::shared_ptr<SharedNode<Variant>> const& top) {
    try {
      cereal::BinaryOutputArchive archive(out);
      archive(top);
    } catch (cereal::Exception const&) {
      return false;
    }
    return true;
  }
  static bool Load(std::istream& in, std::shared_ptr<SharedNode<Variant>>& top) {
    try {
      cereal::BinaryInputArchive archive(in);
      archive(top);
    } catch (cereal::Exception const&) {
      // A stream that ends early lands here, since cereal throws on a short read.
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Contender> MakeCereal() {
  return std::make_unique<SharedGraphContender<CerealArchiver>>();
}

}  // namespace orvan::bench
