// The libdeflate compressor of stream bodies (build option
// ORVAN_KERNEL_LIBDEFLATE): the same zlib stream as zlib writes, made and read
// in one call over whole buffers. A memory stream is read where its bytes lie;
// any other stream is first read whole. Saving holds the body and a block of
// the compressed bound at once; loading holds the compressed bytes (unless
// they lie in a memory stream) and the inflated body, which is then copied
// into the target.
#include "Serialize/MemoryDataStream.h"
#include "Serialize/StreamCompression_p.h"

#include <zlib.h>

#include <libdeflate.h>

#include <climits>
#include <cstddef>
#include <cstdlib>

namespace orvan::kernel {

namespace {

// zlib's default level, 6, is libdeflate's too, and on save bodies its ratio
// is at least zlib's.
constexpr int kDefaultLevel = 6;

// Deflate codes at most 258 bytes in 2 bits; with room for block headers no
// stream inflates to more than this many bytes per compressed byte.
constexpr std::size_t kMostInflatedPerByte = 1040;
// The first guess at the inflated size, as a multiple of the compressed
// size. Save bodies shrink by about four; the untouched rest of a block is
// never faulted in.
constexpr std::size_t kFirstGuessPerByte = 8;
constexpr std::size_t kSmallestGuess = 0x10000;

// A malloc block that frees itself.
class Block {
 public:
  Block() = default;
  ~Block() { std::free(m_pData); }
  Block(Block const&) = delete;
  Block& operator=(Block const&) = delete;

  unsigned char* Data() const { return m_pData; }
  std::size_t Capacity() const { return m_Capacity; }
  /// Makes the block `capacity` bytes, keeping the first `keep` bytes.
  bool Resize(std::size_t capacity, std::size_t keep) {
    if (keep == 0) {
      // Nothing to keep: a fresh block spares realloc's copy.
      std::free(m_pData);
      m_pData = nullptr;
      m_Capacity = 0;
    }
    void* const block = std::realloc(m_pData, capacity);
    if (!block) return false;
    m_pData = static_cast<unsigned char*>(block);
    m_Capacity = capacity;
    return true;
  }

 private:
  unsigned char* m_pData = nullptr;
  std::size_t m_Capacity = 0;
};

// The bytes of `source` from its position on, as one run: in place for a
// memory stream (whose position then moves to its end), else read into
// `copy` up to the first read that yields nothing.
struct Run {
  unsigned char const* data = nullptr;
  std::size_t size = 0;
};

bool TakeAll(i_DataStream& source, Block& copy, int chunk, Run& run) {
  if (auto* memory = dynamic_cast<cl_MemoryDataStream*>(&source)) {
    int const at = memory->Tell();
    int const size = memory->GetSize();
    if (at < size) {
      run.data = memory->GetData() + at;
      run.size = static_cast<std::size_t>(size - at);
    }
    memory->Seek(size);
    return true;
  }
  // A length the stream knows saves regrowing; it is only a hint.
  int const left = source.GetLength() - source.Tell();
  std::size_t capacity = static_cast<std::size_t>(left > chunk ? left : chunk) + 1;
  if (!copy.Resize(capacity, 0)) return false;
  std::size_t size = 0;
  for (;;) {
    if (copy.Capacity() - size < static_cast<std::size_t>(chunk)) {
      // Positions are ints: no stream holds more than INT_MAX bytes.
      if (copy.Capacity() > static_cast<std::size_t>(INT_MAX)) return false;
      if (!copy.Resize(copy.Capacity() * 2, size)) return false;
    }
    std::size_t const room = copy.Capacity() - size;
    int const want = room > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(room);
    int const got = source.ReadBuffer(copy.Data() + size, want);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  run.data = copy.Data();
  run.size = size;
  return true;
}

// Writes all `size` bytes in writes that an int can count.
bool WriteAll(i_DataStream& target, unsigned char* data, std::size_t size) {
  while (size > 0) {
    int const piece = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (target.WriteBuffer(data, piece) != piece) return false;
    data += piece;
    size -= static_cast<std::size_t>(piece);
  }
  return true;
}

}  // namespace

int InflateStream(i_DataStream& source, i_DataStream& target, int chunk, int limit) {
  Block copy;
  Run in;
  if (!TakeAll(source, copy, chunk, in)) return Z_MEM_ERROR;
  if (in.size == 0) return Z_DATA_ERROR;  // not even a zlib header

  // Nothing stores the inflated size. The first guess holds any ordinary
  // save body; a body that proves larger shrank like a bomb and is measured
  // with zlib, without keeping it, and then inflated once into a block of its
  // exact size. Damaged or hostile data never makes the block larger than
  // the limit, nor than the most a stream of this size can inflate to.
  auto const lim = static_cast<std::size_t>(limit < 0 ? 0 : limit);
  bool const limitBinds = in.size > lim / kMostInflatedPerByte;
  std::size_t const most = limitBinds ? lim : in.size * kMostInflatedPerByte;
  std::size_t guess = in.size > most / kFirstGuessPerByte ? most : in.size * kFirstGuessPerByte;
  if (guess < kSmallestGuess) guess = kSmallestGuess < most ? kSmallestGuess : most;

  libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
  if (!decompressor) return Z_MEM_ERROR;
  Block out;
  std::size_t inflated = 0;
  int result = Z_OK;
  for (bool sized = false;;) {
    // A block of 0 bytes is still a block: realloc may answer null for it.
    if (!out.Resize(guess > 0 ? guess : 1, 0)) {
      result = Z_MEM_ERROR;
      break;
    }
    std::size_t used = 0;
    libdeflate_result const step = libdeflate_zlib_decompress_ex(
        decompressor, in.data, in.size, out.Data(), guess, &used, &inflated);
    if (step == LIBDEFLATE_SUCCESS) break;
    if (step != LIBDEFLATE_INSUFFICIENT_SPACE || sized) {
      // A block of the measured size that proves short: zlib and libdeflate
      // disagree about damaged data.
      result = Z_DATA_ERROR;
      break;
    }
    if (guess == most) {
      result = limitBinds ? kInflateLimitPassed : Z_DATA_ERROR;
      break;
    }
    z_stream strm{};
    if (inflateInit(&strm) != Z_OK) {
      result = Z_MEM_ERROR;
      break;
    }
    // Positions are ints, so the compressed bytes fit zlib's count.
    strm.next_in = const_cast<unsigned char*>(in.data);
    strm.avail_in = static_cast<uInt>(in.size);
    long long total = 0;
    int const measured =
        MeasureInflated(strm, nullptr, chunk, 0, static_cast<long long>(most), total);
    inflateEnd(&strm);
    if (measured != Z_OK) {
      result = measured == kInflateLimitPassed && !limitBinds ? Z_DATA_ERROR : measured;
      break;
    }
    guess = static_cast<std::size_t>(total);
    sized = true;
  }
  libdeflate_free_decompressor(decompressor);
  if (result != Z_OK) return result;
  return WriteAll(target, out.Data(), inflated) ? Z_OK : Z_MEM_ERROR;
}

int DeflateStream(i_DataStream& source, i_DataStream& target, int level, int chunk) {
  libdeflate_compressor* const compressor =
      libdeflate_alloc_compressor(level == Z_DEFAULT_COMPRESSION ? kDefaultLevel : level);
  // Null for a level outside 0 to 12, as for memory that ran out; zlib tells
  // them apart the same way.
  if (!compressor) return level < 0 || level > 12 ? Z_STREAM_ERROR : Z_MEM_ERROR;
  Block copy;
  Run in;
  Block out;
  int result = Z_OK;
  if (!TakeAll(source, copy, chunk, in)) {
    result = Z_MEM_ERROR;
  } else {
    std::size_t const bound = libdeflate_zlib_compress_bound(compressor, in.size);
    if (!out.Resize(bound, 0)) {
      result = Z_MEM_ERROR;
    } else {
      // Null input of size 0 makes a valid stream of an empty body.
      std::size_t const size =
          libdeflate_zlib_compress(compressor, in.data, in.size, out.Data(), bound);
      // The bound always suffices; 0 would mean it did not.
      if (size == 0) {
        result = Z_BUF_ERROR;
      } else if (!WriteAll(target, out.Data(), size)) {
        result = Z_ERRNO;
      }
    }
  }
  libdeflate_free_compressor(compressor);
  return result;
}

}  // namespace orvan::kernel
