// What both compressors share: the memory stream of a compressed body and the
// recognition of a zlib stream. The compressor itself, zlib or libdeflate, is
// a file of its own, chosen by the build.
#include "Serialize/MemoryDataStream.h"
#include "Serialize/StreamCompression_p.h"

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

}  // namespace orvan::kernel
