// What both compressors share: the memory stream of a compressed body, the
// recognition of a zlib stream and the early check of what a body inflates
// to. The compressor itself, zlib or libdeflate, is a file of its own, chosen
// by the build; the measuring uses zlib in both, which the kernel links in
// either build.
#include "Serialize/MemoryDataStream.h"
#include "Serialize/StreamCompression_p.h"

#include <memory>
#include <new>

namespace orvan::kernel {

cl_SmartPointer<i_DataStream> CreateBodyStream() {
  cl_Root* created = cl_ClassRegistrar::CreateObject("cl_MemStream");
  if (auto* hosted = KindCast<i_DataStream>(created)) {
    return hosted;
  }
  delete created;  // a class of that name that is no data stream
  return new cl_MemoryDataStream;
}

bool StartsAsZlib(unsigned char const head[2]) {
  // RFC 1950: method 8 with a window of at most 32 KiB, FDICT clear, and the
  // two bytes a multiple of 31 as a big-endian number.
  bool const deflate = (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7;
  bool const noDictionary = (head[1] & 0x20) == 0;
  return deflate && noDictionary && ((head[0] << 8) | head[1]) % 31 == 0;
}

namespace {

// Save bodies shrink by about four; what shrinks by more than this is mostly
// one value repeated (a zeroed array), or a bomb. Either kind is measured once
// it holds this much, which costs a second pass over its compressed rest and
// no memory; nothing is refused on its ratio alone, so a body of any ratio
// within the limit loads.
constexpr long long kBombRatio = 32;
constexpr long long kMeasuredFrom = 1 << 20;

}  // namespace

bool ShrankLikeABomb(long long inflated, long long consumed) {
  return inflated >= kMeasuredFrom && inflated / kBombRatio > consumed;
}

int MeasureInflated(z_stream& strm, i_DataStream* more, int chunk, long long inflated,
                    long long limit, long long& total) {
  std::unique_ptr<unsigned char[]> const in(new (std::nothrow) unsigned char[chunk]);
  std::unique_ptr<unsigned char[]> const out(new (std::nothrow) unsigned char[chunk]);
  if (!in || !out) return Z_MEM_ERROR;
  total = inflated;
  for (;;) {
    if (strm.avail_in == 0 && more) {
      int const got = more->ReadBuffer(in.get(), chunk);
      if (got > 0) {
        strm.next_in = in.get();
        strm.avail_in = static_cast<uInt>(got);
      }
    }
    strm.next_out = out.get();
    strm.avail_out = static_cast<uInt>(chunk);
    int const step = inflate(&strm, Z_NO_FLUSH);
    if (step == Z_NEED_DICT || step == Z_DATA_ERROR) return Z_DATA_ERROR;
    if (step == Z_MEM_ERROR || step == Z_STREAM_ERROR) return Z_MEM_ERROR;
    total += chunk - static_cast<long long>(strm.avail_out);
    if (total > limit) return kInflateLimitPassed;
    if (step == Z_STREAM_END) return Z_OK;
    // With room for output, only the want of input stops zlib: the data ends
    // inside the stream.
    if (step == Z_BUF_ERROR) return Z_DATA_ERROR;
  }
}

}  // namespace orvan::kernel
