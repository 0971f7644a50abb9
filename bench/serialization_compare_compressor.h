// A compressor alone, the floor of a compressed save and load, on the body of
// the core tree's uncompressed save: the very bytes the library deflates when
// SF_Compress is set, at the level the library uses. A save compresses into a
// new buffer of the codec's bound; a load inflates into a new buffer of the
// body's size, known here as it would be to a program that stored it beside
// the data. Both buffers are allocated without being cleared, so their page
// faults count, as those of the library's growing memory streams do.
//
// `Codec` supplies Compress(level, body, size, out) -> bytes written (0 on
// failure), which allocates `out` itself (its bound may need the compressor),
// and Inflate(in, size, out, expected) -> bool.
#pragma once

#include "serialization_compare.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvan::bench {

template <class Codec>
class CompressorAlone final : public Contender {
 public:
  explicit CompressorAlone(int level) : m_Level(level) {}

  void Build(GraphShape const& shape) override { m_Body = CoreTreeBody(shape); }
  bool Save() override {
    m_SavedSize = Codec::Compress(m_Level, m_Body.data(), m_Body.size(), m_Saved);
    return m_SavedSize > 0 && !m_Body.empty();
  }
  std::size_t SavedSize() const override { return m_SavedSize; }
  void DropSave() override { m_Saved.reset(); }
  void KeepSaveAsInput() override {
    m_Input = std::move(m_Saved);
    m_InputSize = m_SavedSize;
  }
  bool Load() override {
    m_Loaded.reset(new unsigned char[m_Body.size()]);
    return Codec::Inflate(m_Input.get(), m_InputSize, m_Loaded.get(), m_Body.size());
  }
  void DestroyLoaded() override { m_Loaded.reset(); }
  bool CheckLoaded(GraphShape const&, std::string& why) const override {
    if (m_Loaded && std::memcmp(m_Loaded.get(), m_Body.data(), m_Body.size()) == 0) return true;
    why = "the inflated body differs";
    return false;
  }
  bool HasGraph() const override { return false; }

 private:
  int m_Level;
  std::vector<unsigned char> m_Body;
  std::unique_ptr<unsigned char[]> m_Saved;
  std::size_t m_SavedSize = 0;
  std::unique_ptr<unsigned char[]> m_Input;
  std::size_t m_InputSize = 0;
  std::unique_ptr<unsigned char[]> m_Loaded;
};

}  // namespace orvan::bench
