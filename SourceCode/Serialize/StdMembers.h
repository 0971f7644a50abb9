// Automatic members of standard types: the descriptors behind the
// RegisterAutoSerializeable overloads for std::string, std::vector and typed
// smart pointers. Included by SerializeStream.h; classes that register such
// members need nothing else.
//
// Stored forms (every kind has the compare size -1, so it is framed by its
// length under versioning, and a later class version that drops or retypes
// the member steps over it):
//
//   std::string                 as a cl_String: the stream's text encoding
//   std::vector<T>, T plain     int32 count, then count * sizeof(T) raw bytes
//   std::vector<cl_String>,
//   std::vector<std::string>    int32 count, then each text as a cl_String
//   std::vector<cl_SmartPointer<T>>
//                               int32 count, then one link ID (int32) each
//   cl_SmartPointer<T>          one link ID, exactly as a
//                               cl_SmartPointer<cl_Serializeable> member
//
// Loading checks every count against what the stream still holds before it
// allocates (a hostile count fails the load as the library's own tables do);
// from a data stream that cannot tell its length, memory grows only as the
// entries arrive.
// A link that names an object of another class than T is reported with
// SE_BadLink and leaves the pointer null: a typed member never holds an
// object of the wrong class.
#pragma once

#include "Serialize/AutoSerialize.h"
#include "Serialize/Serialize.h"
#include "Serialize/SerializeStreamClass.h"
#include "string/String.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace orvan::kernel::detail {

// The value that a link of a typed member stands for, or null with a report
// when the linked object is of another class.
template <class T>
T* TypedLink(cl_SerializeStream& stream, cl_Serializeable* linked, char const* member) {
  if (!linked) return nullptr;
  if (T* typed = KindCast<T>(linked)) return typed;
  st_ObjectCreateStruct const* found = linked->GetCreateStruct();
  stream.Report(SE_BadLink,
                "Member '%s' links an object of class '%s' where '%s' belongs; it stays empty",
                member, found ? found->m_ClassName : "", T::m_cs.m_ClassName);
  return nullptr;
}

template <class T>
class t_StdMember : public cl_AutoSerialize {
 public:
  t_StdMember(int offset, char const* name) : cl_AutoSerialize(name, -1), m_Offset(offset) {}

 protected:
  T& Member(cl_Serializeable* object) const { return MemberOf<T>(object, m_Offset); }

  // A count read from the stream, checked against the data left for entries
  // of at least `bytesEach` bytes; -1 when the load must stop.
  static int ReadCount(cl_SerializeStream& stream, int bytesEach, char const* what) {
    int count = 0;
    stream >> count;
    if (!stream.CheckCount(count, bytesEach, what)) return -1;
    return count < 0 ? 0 : count;
  }

  // Members that refer to no object take part in neither pass.
  bool CollectObjects(cl_Serializeable*, cl_SerializeStream&) override { return true; }
  bool LinkObjects(cl_Serializeable*, cl_SerializeStream&) override { return true; }

  int m_Offset;
};

// A text in the stream's string encoding, as a cl_String member stores it.
inline void WriteText(cl_SerializeStream& stream, std::string const& text) {
  stream << cl_String(std::string_view(text));
}
inline void WriteText(cl_SerializeStream& stream, cl_String const& text) { stream << text; }
/// False when the data ended; `text` is then unchanged.
template <class S>
bool ReadText(cl_SerializeStream& stream, S& text) {
  cl_String read;
  stream >> read;
  if (stream.HasReadFailed()) return false;
  if constexpr (std::is_same_v<S, std::string>) {
    text.assign(read.GetBuffer(), static_cast<std::size_t>(read.GetLength()));
  } else {
    text = read;
  }
  return true;
}

class t_StdStringMember final : public t_StdMember<std::string> {
 public:
  using t_StdMember::t_StdMember;
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override {
    WriteText(stream, Member(object));
    return true;
  }
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override {
    return ReadText(stream, Member(object));
  }
};

template <class E>
class t_PlainVectorMember final : public t_StdMember<std::vector<E>> {
  using Base = t_StdMember<std::vector<E>>;

 public:
  using Base::Base;
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override {
    std::vector<E>& values = this->Member(object);
    int const bytes = static_cast<int>(values.size() * sizeof(E));
    ORVAN_ASSERT_MSG(values.size() <= INT_MAX / sizeof(E), "values.size() <= INT_MAX / sizeof(E)");
    stream << static_cast<int>(values.size());
    if (bytes > 0) stream.WriteBuffer(reinterpret_cast<unsigned char*>(values.data()), bytes);
    return true;
  }
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override {
    int const count = Base::ReadCount(stream, static_cast<int>(sizeof(E)), "vector elements");
    if (count < 0) return false;
    std::vector<E>& values = this->Member(object);
    values.clear();
    // In pieces that the data has shown to hold (all at once where the
    // stream can tell its length), each at most as large as what came before.
    auto const total = static_cast<std::size_t>(count);
    std::size_t const first = stream.ReservableCount(count);
    constexpr std::size_t kMostPerRead = INT_MAX / sizeof(E);
    while (values.size() < total) {
      std::size_t const done = values.size();
      std::size_t const piece = std::min({total - done, std::max(first, done), kMostPerRead});
      values.resize(done + piece);
      int const bytes = static_cast<int>(piece * sizeof(E));
      if (stream.ReadBuffer(reinterpret_cast<unsigned char*>(values.data() + done), bytes) !=
          bytes) {
        values.clear();
        return false;
      }
    }
    return true;
  }
};

template <class S>
class t_TextVectorMember final : public t_StdMember<std::vector<S>> {
  using Base = t_StdMember<std::vector<S>>;

 public:
  using Base::Base;
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override {
    std::vector<S> const& texts = this->Member(object);
    stream << static_cast<int>(texts.size());
    for (S const& text : texts) WriteText(stream, text);
    return true;
  }
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override {
    // The smallest text is its 4-byte length.
    int const count = Base::ReadCount(stream, 4, "vector texts");
    if (count < 0) return false;
    std::vector<S> texts;
    texts.reserve(stream.ReservableCount(count));
    for (int i = 0; i < count; ++i) {
      texts.emplace_back();
      if (!ReadText(stream, texts.back())) return false;
    }
    this->Member(object).swap(texts);
    return true;
  }
};

template <class T>
class t_LinkMember final : public t_StdMember<cl_SmartPointer<T>> {
  using Base = t_StdMember<cl_SmartPointer<T>>;

 public:
  using Base::Base;
  bool CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) override {
    T* target = this->Member(object).Get();
    return target ? target->CollectObjects(stream) : true;
  }
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override {
    stream.WriteLinkID(this->Member(object).Get());
    return true;
  }
  bool Load(cl_Serializeable*, cl_SerializeStream& stream) override {
    stream.ReadLinkID();
    return true;
  }
  bool LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) override {
    this->Member(object) = TypedLink<T>(stream, stream.LinkSerializeable(), this->GetName());
    return true;
  }
};

template <class T>
class t_LinkVectorMember final : public t_StdMember<std::vector<cl_SmartPointer<T>>> {
  using Base = t_StdMember<std::vector<cl_SmartPointer<T>>>;

 public:
  using Base::Base;
  bool CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) override {
    for (auto const& target : this->Member(object)) {
      if (target) target->CollectObjects(stream);
    }
    return true;
  }
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override {
    auto const& targets = this->Member(object);
    stream << static_cast<int>(targets.size());
    for (auto const& target : targets) stream.WriteLinkID(target.Get());
    return true;
  }
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override {
    int const count = Base::ReadCount(stream, 4, "vector links");
    if (count < 0) return false;
    auto& targets = this->Member(object);
    targets.clear();
    targets.reserve(stream.ReservableCount(count));
    for (int i = 0; i < count; ++i) {
      stream.ReadLinkID();
      if (stream.HasReadFailed()) return false;
      targets.emplace_back();
    }
    return true;
  }
  bool LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) override {
    // One LinkSerializeable per ReadLinkID of Load, so later members stay in step.
    for (auto& target : this->Member(object)) {
      target = TypedLink<T>(stream, stream.LinkSerializeable(), this->GetName());
    }
    return true;
  }
};

template <class T>
cl_AutoSerialize* MakeStdMember(T*, int offset, char const* name) {
  if constexpr (std::is_same_v<T, std::string>) {
    return new t_StdStringMember(offset, name);
  } else if constexpr (t_IsSmartPointer<T>::value) {
    return new t_LinkMember<typename t_IsSmartPointer<T>::t_Object>(offset, name);
  } else {
    using E = typename T::value_type;
    if constexpr (std::is_same_v<E, std::string> || std::is_same_v<E, cl_String>) {
      return new t_TextVectorMember<E>(offset, name);
    } else if constexpr (t_IsSmartPointer<E>::value) {
      return new t_LinkVectorMember<typename t_IsSmartPointer<E>::t_Object>(offset, name);
    } else {
      static_assert(std::is_trivially_copyable_v<E> && !std::is_pointer_v<E> &&
                        !std::is_base_of_v<cl_Serializeable, E>,
                    "a vector member holds plain data, cl_String or std::string texts, or smart "
                    "pointers to serializeable objects");
      return new t_PlainVectorMember<E>(offset, name);
    }
  }
}

}  // namespace orvan::kernel::detail
