// libdeflate alone, beside zlib alone: its whole-buffer zlib format (RFC 1950,
// the same format zlib writes) on the same body, under the same rules: a new
// compressor or decompressor per save or load, as compress2 and uncompress
// set up a new zlib stream per call.
#include "serialization_compare_compressor.h"

#include <libdeflate.h>

namespace orvan::bench {

namespace {

struct Libdeflate {
  static std::size_t Compress(int level, unsigned char const* body, std::size_t size,
                              std::unique_ptr<unsigned char[]>& out) {
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(level);
    if (!compressor) return 0;
    std::size_t const bound = libdeflate_zlib_compress_bound(compressor, size);
    out.reset(new unsigned char[bound]);
    std::size_t const written = libdeflate_zlib_compress(compressor, body, size, out.get(), bound);
    libdeflate_free_compressor(compressor);
    return written;
  }
  static bool Inflate(unsigned char const* in, std::size_t size, unsigned char* out,
                      std::size_t expected) {
    libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) return false;
    // The size is known: libdeflate then also checks that the data fills it.
    libdeflate_result const result =
        libdeflate_zlib_decompress(decompressor, in, size, out, expected, nullptr);
    libdeflate_free_decompressor(decompressor);
    return result == LIBDEFLATE_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<Contender> MakeLibdeflateAlone(int level) {
  return std::make_unique<CompressorAlone<Libdeflate>>(level);
}

}  // namespace orvan::bench
