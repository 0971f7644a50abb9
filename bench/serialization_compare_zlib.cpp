// zlib alone: its whole-buffer compress2 and uncompress.
#include "serialization_compare_compressor.h"

#include <zlib.h>

namespace orvan::bench {

namespace {

// Adapts zlib's one-call functions to the two static operations that CompressorAlone is
// instantiated with, reporting a failed compression as size 0 and a failed or short decompression
// as false.
struct Zlib {
  static std::size_t Compress(int level, unsigned char const* body, std::size_t size,
                              std::unique_ptr<unsigned char[]>& out) {
    uLong const bound = compressBound(static_cast<uLong>(size));
    out.reset(new unsigned char[bound]);
    // compress2 reads this as the room in out and overwrites it with the compressed length, so it
    // must start at the bound.
    uLongf written = bound;
    return compress2(out.get(), &written, body, static_cast<uLong>(size), level) == Z_OK
               ? static_cast<std::size_t>(written)
               : 0;
  }
  static bool Inflate(unsigned char const* in, std::size_t size, unsigned char* out,
                      std::size_t expected) {
    uLongf written = static_cast<uLongf>(expected);
    return uncompress(out, &written, in, static_cast<uLong>(size)) == Z_OK && written == expected;
  }
};

}  // namespace

std::unique_ptr<Contender> MakeZlibAlone(int level) {
  return std::make_unique<CompressorAlone<Zlib>>(level);
}

}  // namespace orvan::bench
