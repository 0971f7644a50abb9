// Saves two linked objects with metadata, then walks the saved bytes field by
// field and prints each field's offset, size and value; then saves the same
// graph compressed and shows where its zlib body begins.
#include "Kernel.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"

#include <cstdint>
#include <cstdio>
#include <string>

using namespace orvan;
using namespace orvan::kernel;

// Builds a chain of two notes, saves it to memory and replays the writer's field order over the
// result. The cursor only moves forward, so the sequence of reads in Walk is itself the
// description of the layout and must change together with the flags passed to Save. A read that
// does not fit clears a shared flag, which ends the counted loops and makes the final verdict a
// mismatch.
class cl_Note : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Note, cl_Serializeable)
  int m_Value = 0;
  cl_SmartPointer<cl_Note> m_spNext;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Note, cl_Serializeable, 2, m_Value, m_spNext);

namespace {

// A reader of the saved bytes that prints what it reads.
struct st_Walker {
  // Borrowed from the stream, which must outlive the walker and stay unchanged while it reads.
  unsigned char const* m_pData;
  int m_Size;
  int m_At = 0;
  bool m_bOk = true;

  std::int64_t Number(int bytes, char const* field, bool bSigned = true) {
    // A short read returns 0 without moving or printing, so a count that could not be read gives a
    // loop of no rounds.
    if (m_At + bytes > m_Size) {
      m_bOk = false;
      return 0;
    }
    std::uint64_t value = 0;
    // Lowest byte first: 0A 00 00 00 gives 10.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | m_pData[m_At + i];
    // Casting at the field's own width restores the sign: FF FF read as two signed bytes is -1,
    // not 65535. Other signed widths go through 32 bits, so 4 is the widest that keeps its value.
    std::int64_t const result = !bSigned     ? static_cast<std::int64_t>(value)
                                : bytes == 2 ? static_cast<std::int16_t>(value)
                                             : static_cast<std::int32_t>(value);
    std::string const type = (bSigned ? "int" : "uint") + std::to_string(bytes * 8);
    std::printf("%5d  %-7s%-28s %lld (0x%llX)\n", m_At, type.c_str(), field,
                static_cast<long long>(result), static_cast<unsigned long long>(value));
    m_At += bytes;
    return result;
  }
  void Text(char const* field) {
    // Kept because Number moves the cursor past the 4-byte length; the text's own row starts at
    // start + 4.
    int const start = m_At;
    int const count = static_cast<int>(Number(4, field));
    if (count < 0 || m_At + count > m_Size) {
      m_bOk = false;
      return;
    }
    std::printf(
        "%5d  %-7d%-28s \"%s\"\n", start + 4, count, "  its bytes",
        std::string(reinterpret_cast<char const*>(m_pData + m_At), static_cast<std::size_t>(count))
            .c_str());
    m_At += count;
  }
  void Bytes(int count, char const* field) {
    if (count < 0 || m_At + count > m_Size) {
      m_bOk = false;
      return;
    }
    std::printf("%5d  %-7d%-28s", m_At, count, field);
    for (int i = 0; i < count; ++i) std::printf(" %02X", m_pData[m_At + i]);
    std::printf("\n");
    m_At += count;
  }
};

bool Save(cl_Note& top, unsigned int flags, cl_MemStream& out) {
  cl_SerializeStream saver;
  saver.AddSerializeable(top);
  saver.SetSerializeFlags(flags);
  char meta[] = "slot=1";
  // The 6 counts the characters of "slot=1" and leaves out the terminating zero.
  saver.SetMetaData(meta, 6);
  return saver.Save(out);
}

bool Walk(cl_MemStream const& saved) {
  st_Walker w{saved.GetData(), saved.GetSize()};
  std::printf("offset size   field\n");
  w.Number(4, "header flags", false);
  w.Number(4, "end position");
  w.Number(4, "format version");
  // The inner call runs first, so the size is printed and consumed before the bytes it measures.
  w.Bytes(static_cast<int>(w.Number(4, "metadata size")), "metadata");
  int const classes = static_cast<int>(w.Number(2, "class count"));
  for (int i = 0; i < classes && w.m_bOk; ++i) {
    w.Number(2, "  class ID");
    w.Text("  class name");
  }
  w.Number(4, "versioning marker");
  int const versioned = static_cast<int>(w.Number(4, "versioned classes"));
  for (int i = 0; i < versioned && w.m_bOk; ++i) {
    w.Text("  class name");
    w.Number(4, "  class version");
    int const members = static_cast<int>(w.Number(4, "  member count"));
    for (int m = 0; m < members && w.m_bOk; ++m) {
      w.Text("    member name");
      w.Number(4, "    member size");
    }
    w.Number(4, "  class version again");
  }
  int const objects = static_cast<int>(w.Number(4, "objects in the collection"));
  for (int i = 0; i < objects && w.m_bOk; ++i) {
    w.Number(4, "  object ID");
    w.Number(2, "  its class ID");
  }
  int const records = static_cast<int>(w.Number(4, "object records"));
  for (int i = 0; i < records && w.m_bOk; ++i) {
    w.Number(4, "  object ID");
    w.Bytes(static_cast<int>(w.Number(4, "  data size")), "  data");
  }
  int const top = static_cast<int>(w.Number(2, "top-level entries"));
  for (int i = 0; i < top && w.m_bOk; ++i) w.Number(4, "  object ID");
  std::printf("%5d  end of the save\n", w.m_At);
  // Bytes left over count as a mismatch too, even when every read succeeded.
  return w.m_bOk && w.m_At == w.m_Size;
}

}  // namespace

int main() {
  cl_Core core;
  InitLib(core);
  bool ok = false;
  {
    // The notes and streams live in this block so that they are gone before ExitLib runs.
    cl_SmartPointer<cl_Note> first = new cl_Note;
    first->m_Value = 10;
    first->m_spNext = new cl_Note;
    first->m_spNext->m_Value = 20;

    cl_MemStream plain;
    // Only the first note is handed over; the second enters the save through m_spNext.
    ok = Save(*first, SF_Versioning | SF_ObjectSizes | SF_EndPosition, plain) && Walk(plain);

    cl_MemStream packed;
    ok = ok && Save(*first, SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress, packed);
    st_Walker w{packed.GetData(), packed.GetSize()};
    std::printf("\ncompressed, %d bytes:\n", packed.GetSize());
    w.Number(4, "header flags", false);
    w.Number(4, "end position");
    w.Number(4, "format version");
    w.Bytes(static_cast<int>(w.Number(4, "metadata size")), "metadata");
    // The walk stops after these two bytes, since the fields behind them are compressed; hence
    // only m_bOk is checked, not the end position.
    w.Bytes(2, "zlib stream header");
    ok = ok && w.m_bOk;
  }
  ExitLib();
  std::printf("%s\n", ok ? "the layout accounts for every byte" : "LAYOUT MISMATCH");
  return ok ? 0 : 1;
}
