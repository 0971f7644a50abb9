// libdeflate alone, beside zlib alone: its whole-buffer zlib format (RFC 1950,
// the same format zlib writes) on the same body, under the same rules as
// serialization_compare_zlib.cpp: a new compressor or decompressor per save or
// load, as compress2 and uncompress set up a new zlib stream per call, and new
// uncleared output buffers.
#include "serialization_compare.h"

#include <libdeflate.h>

#include <cstring>

namespace orvan::bench {

namespace {

class LibdeflateAlone final : public Contender {
 public:
  explicit LibdeflateAlone(int level) : m_Level(level) {}

  void Build(GraphShape const& shape) override { m_Body = CoreTreeBody(shape); }
  bool Save() override {
    m_SavedSize = 0;
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(m_Level);
    if (!compressor) return false;
    std::size_t const bound = libdeflate_zlib_compress_bound(compressor, m_Body.size());
    m_Saved.reset(new unsigned char[bound]);
    m_SavedSize =
        libdeflate_zlib_compress(compressor, m_Body.data(), m_Body.size(), m_Saved.get(), bound);
    libdeflate_free_compressor(compressor);
    return m_SavedSize > 0 && !m_Body.empty();
  }
  std::size_t SavedSize() const override { return m_SavedSize; }
  void DropSave() override { m_Saved.reset(); }
  void KeepSaveAsInput() override {
    m_Input = std::move(m_Saved);
    m_InputSize = m_SavedSize;
  }
  bool Load() override {
    libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) return false;
    m_Loaded.reset(new unsigned char[m_Body.size()]);
    // The size is known: libdeflate then also checks that the data fills it.
    libdeflate_result const result = libdeflate_zlib_decompress(
        decompressor, m_Input.get(), m_InputSize, m_Loaded.get(), m_Body.size(), nullptr);
    libdeflate_free_decompressor(decompressor);
    return result == LIBDEFLATE_SUCCESS;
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

}  // namespace

std::unique_ptr<Contender> MakeLibdeflateAlone(int level) {
  return std::make_unique<LibdeflateAlone>(level);
}

}  // namespace orvan::bench
