// The compressor alone, the floor of a compressed save and load: zlib's
// whole-buffer compress2 and uncompress on the body of the core tree's
// uncompressed save, the very bytes the library deflates when SF_Compress is
// set, at the level the library uses. A save compresses into a new buffer of
// compressBound bytes; a load inflates into a new buffer of the body's size,
// known here as it would be to a program that stored it beside the data. Both
// buffers are allocated without being cleared, so their page faults count, as
// those of the library's growing memory streams do.
#include "serialization_compare.h"

#include <zlib.h>

#include <cstring>

namespace orvan::bench {

namespace {

class ZlibAlone final : public Contender {
 public:
  explicit ZlibAlone(int level) : m_Level(level) {}

  void Build(GraphShape const& shape) override { m_Body = CoreTreeBody(shape); }
  bool Save() override {
    uLong const bound = compressBound(static_cast<uLong>(m_Body.size()));
    m_Saved.reset(new unsigned char[bound]);
    uLongf size = bound;
    int const ret =
        compress2(m_Saved.get(), &size, m_Body.data(), static_cast<uLong>(m_Body.size()), m_Level);
    m_SavedSize = ret == Z_OK ? static_cast<std::size_t>(size) : 0;
    return ret == Z_OK && !m_Body.empty();
  }
  std::size_t SavedSize() const override { return m_SavedSize; }
  void DropSave() override { m_Saved.reset(); }
  void KeepSaveAsInput() override {
    m_Input = std::move(m_Saved);
    m_InputSize = m_SavedSize;
  }
  bool Load() override {
    m_Loaded.reset(new unsigned char[m_Body.size()]);
    uLongf size = static_cast<uLongf>(m_Body.size());
    int const ret =
        uncompress(m_Loaded.get(), &size, m_Input.get(), static_cast<uLong>(m_InputSize));
    return ret == Z_OK && size == m_Body.size();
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

std::unique_ptr<Contender> MakeZlibAlone(int level) { return std::make_unique<ZlibAlone>(level); }

}  // namespace orvan::bench
