// Hand-made saves for the inspector's tests: a little-endian writer, field
// by field, and hostile saves that state huge counts in a few hundred
// kilobytes (a compressed body of zeros or of one entry repeated), and a
// chain of nodes as deep as it is long.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvan::test {

using Bytes = std::vector<std::uint8_t>;

struct SaveWriter {
  Bytes bytes;
  SaveWriter& I32(std::int64_t v) {
    auto const u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    return *this;
  }
  SaveWriter& I16(int v) {
    auto const u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    return *this;
  }
  SaveWriter& U8(int v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  SaveWriter& Text(std::string const& text) {
    I32(static_cast<std::int64_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  SaveWriter& Zeros(std::size_t count) {
    bytes.insert(bytes.end(), count, 0);
    return *this;
  }
  SaveWriter& Append(Bytes const& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// Header flags of the saves below: header, format version, strict links,
// and object sizes or compression as named.
constexpr std::uint32_t kFlagsPlain = 0xE0000000;
constexpr std::uint32_t kFlagsSizes = 0xE0000002;
constexpr std::uint32_t kFlagsCompressed = 0xE0000010;
constexpr std::uint32_t kFlagsSizesCompressed = 0xE0000012;

/// The header (flags, format version 1) and the body, deflated when the
/// flags say so.
inline Bytes Save(std::uint32_t flags, Bytes const& body) {
  SaveWriter w;
  w.I32(flags).I32(1);
  if (!(flags & 0x10)) return w.Append(body).bytes;
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  Bytes packed(size);
  if (compress2(packed.data(), &size, body.data(), static_cast<uLong>(body.size()), 9) != Z_OK)
    return {};
  packed.resize(size);
  return w.Append(packed).bytes;
}

/// One record, with its size field when `sizes`.
inline void Record(SaveWriter& w, std::int32_t id, Bytes const& data, bool sizes) {
  w.I32(id);
  if (sizes) w.I32(static_cast<std::int64_t>(data.size()));
  w.Append(data);
}

/// `head`, `zeros` zero bytes and `tail`, deflated as one zlib stream
/// without ever holding the zeros: a body of any size from a few bytes.
inline Bytes DeflateWithZeros(Bytes const& head, std::size_t zeros, Bytes const& tail) {
  z_stream zs{};
  if (deflateInit(&zs, 9) != Z_OK) return {};
  Bytes out;
  std::vector<std::uint8_t> chunk(1 << 16);
  std::vector<std::uint8_t> const nothing(1 << 16, 0);
  auto const feed = [&](std::uint8_t const* data, std::size_t size, int flush) {
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (std::size_t left = zeros; left > 0;) {
    std::size_t const step = left < nothing.size() ? left : nothing.size();
    feed(nothing.data(), step, Z_NO_FLUSH);
    left -= step;
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&zs);
  return out;
}

/// One core node "N" with `slots` empty child slots, compressed and without
/// object sizes, so that even reading the index decodes the node.
inline Bytes NodeWithChildSlots(std::size_t slots) {
  SaveWriter head;
  head.I16(1).I16(0).Text("cl_CoreNode");                       // class table
  head.I32(1).I32(1).I16(0);                                    // object #1
  head.I32(1).I32(1);                                           // one record, #1 (no size)
  head.I32(0).Text("N").I32(static_cast<std::int64_t>(slots));  // map, name, child slots
  SaveWriter tail;
  tail.I32(0);         // no link slots
  tail.I16(1).I32(1);  // top level
  SaveWriter w;
  w.I32(kFlagsCompressed).I32(1);
  return w.Append(DeflateWithZeros(head.bytes, 4 * slots, tail.bytes)).bytes;
}

/// A node "World" whose map has `entries` entries, each the int 1400 named
/// by the one identifier "Year".
inline Bytes MapNamingOneIdentifier(std::size_t entries) {
  SaveWriter w;
  w.I16(3).I16(0).Text("cl_CoreNode").I16(1).Text("cl_PropertyMap").I16(2).Text("cl_PropertyID");
  w.I32(3).I32(1).I16(0).I32(2).I16(1).I32(3).I16(2);  // objects #1 node, #2 map, #3 identifier
  w.I32(3);
  SaveWriter identifier;
  identifier.Text("Year").I32(1038);
  Record(w, 3, identifier.bytes, true);
  SaveWriter map;
  map.I32(static_cast<std::int64_t>(entries));
  for (std::size_t i = 0; i < entries; ++i) map.U8(1).I32(1400).I32(3);
  Record(w, 2, map.bytes, true);
  SaveWriter node;
  node.I32(2).Text("World").I32(0).I32(0);
  Record(w, 1, node.bytes, true);
  w.I16(1).I32(1);
  return Save(kFlagsSizesCompressed, w.bytes);
}

/// A float array property of `values` zeros.
inline Bytes FloatArray(std::size_t values) {
  SaveWriter w;
  w.I16(1).I16(0).Text("cl_FloatArrayProperty");
  w.I32(1).I32(1).I16(0);
  SaveWriter data;
  data.I32(static_cast<std::int64_t>(values)).Zeros(4 * values);
  w.I32(1);
  Record(w, 1, data.bytes, true);
  w.I16(1).I32(1);
  return Save(kFlagsSizesCompressed, w.bytes);
}

/// An object collection that names the object #1 `entries` times, and the
/// record of one node.
inline Bytes CollectionNamingOneID(std::size_t entries,
                                   std::uint32_t flags = kFlagsSizesCompressed) {
  SaveWriter w;
  w.I16(1).I16(0).Text("cl_CoreNode");
  w.I32(static_cast<std::int64_t>(entries));
  for (std::size_t i = 0; i < entries; ++i) w.I32(1).I16(0);
  SaveWriter node;
  node.I32(0).Text("N").I32(0).I32(0);
  w.I32(1);
  Record(w, 1, node.bytes, true);
  w.I16(1).I32(1);
  return Save(flags, w.bytes);
}

/// `nodes` core nodes named n0, n1, ..., each the only child of the one
/// before: a path as deep as the save is long. `flags` is kFlagsSizes or
/// kFlagsSizesCompressed.
inline Bytes NodeChain(std::size_t nodes, std::uint32_t flags = kFlagsSizes) {
  SaveWriter w;
  w.I16(1).I16(0).Text("cl_CoreNode");
  w.I32(static_cast<std::int64_t>(nodes));
  for (std::size_t i = 0; i < nodes; ++i) w.I32(static_cast<std::int64_t>(i + 1)).I16(0);
  w.I32(static_cast<std::int64_t>(nodes));
  for (std::size_t i = 0; i < nodes; ++i) {
    SaveWriter node;
    node.I32(0).Text("n" + std::to_string(i));
    if (i + 1 < nodes) {
      node.I32(1).I32(static_cast<std::int64_t>(i + 2));
    } else {
      node.I32(0);
    }
    node.I32(0);
    Record(w, static_cast<std::int32_t>(i + 1), node.bytes, true);
  }
  w.I16(1).I32(1);
  return Save(flags, w.bytes);
}

}  // namespace orvan::test
