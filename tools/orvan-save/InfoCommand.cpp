// orvan-save info: the header, sizes and counts of a save.
#include "Commands.h"

#include <cstdio>

namespace orvan::save {

namespace {

// Pads with zeros to eight digits, so flags of 5 print as 0x00000005; ten characters and the
// terminator fit the array.
std::string HexFlags(std::uint32_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(flags));
  return text;
}

// A compressed size of zero gives "-" instead of a division by zero. The division is done in
// double, so 3000 bytes from 1000 give "3.00".
std::string Ratio(std::size_t inflated, std::size_t compressed) {
  if (compressed == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(inflated) / compressed);
  return text;
}

}  // namespace

// When StartCommand returns false, the status it set is the exit status. A save that cannot be
// opened ends here too, before any line of the summary is written.
int RunInfo(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (int status = 0; !StartCommand(args, {"info", {}, {}}, parsed, status, context)) return status;
  st_SaveFile save;
  if (!OpenForCommand(parsed.files[0], context, save)) return kExitUsage;
  return WriteInfo(save, context);
}

int WriteInfo(st_SaveFile const& save, st_Context& context) {
  std::ostream& out = context.out;
  out << "file: " << save.path << '\n';
  out << "size: " << save.file.size() << " bytes\n";
  if (!save.hasHeader) {
    out << "header: none (the legacy layout, read from the first byte)\n";
  } else {
    out << "header flags: " << HexFlags(save.flags);
    char const* separator = " (";
    for (std::string const& name : HeaderFlagNames(save.flags)) {
      out << separator << name;
      separator = " ";
    }
    out << ")\n";
  }
  out << "format version: ";
  if (save.hasFormatVersion) {
    out << save.formatVersion << '\n';
  } else {
    out << "none (read as 0)\n";
  }
  out << "end position: ";
  // Equality is tested in 64-bit signed values, and a negative position is caught before its cast
  // to an unsigned size, where it would turn huge. For a file of 100 bytes, 100 matches, 120 and
  // -1 are reported as truncated, and 80 leaves 20 more bytes.
  if (!save.hasEndPosition) {
    out << "none\n";
  } else if (static_cast<std::int64_t>(save.endPosition) ==
             static_cast<std::int64_t>(save.file.size())) {
    out << save.endPosition << " (matches the file size)\n";
  } else if (save.endPosition < 0 ||
             static_cast<std::size_t>(save.endPosition) > save.file.size()) {
    out << save.endPosition << " (the file has " << save.file.size()
        << " bytes: it is truncated)\n";
  } else {
    out << save.endPosition << " (the file has " << save.file.size() - save.endPosition
        << " more bytes)\n";
  }
  out << "metadata: ";
  if (save.hasMetaData) {
    out << save.metaDataSize << " bytes at offset " << save.metaDataPosition << '\n';
  } else {
    out << "none\n";
  }
  out << "compression: ";
  // The state of the body is asked before the header flag, since the flag can be set over a body
  // that is not compressed.
  if (save.compressed) {
    out << "zlib, " << save.compressedSize << " bytes inflate to " << save.inflated.size()
        << " (ratio " << Ratio(save.inflated.size(), save.compressedSize) << ")\n";
  } else if (save.flags & kHF_Compressed) {
    out << "announced, but the body is plain\n";
  } else {
    out << "none\n";
  }
  out << "classes: " << save.classes.size() << '\n';
  out << "versioning classes: ";
  if (save.Versioning()) {
    out << save.versioning.size() << '\n';
  } else {
    out << "none\n";
  }
  if (!save.FormatZero()) out << "objects: " << save.objects.size() << '\n';
  out << "records: " << save.records.size() << '\n';
  out << "top-level entries: ";
  // Keeps a list that was read and is empty, printed as 0, apart from one the reading never got
  // to.
  if (save.topLevelRead) {
    out << save.topLevel.size() << '\n';
  } else {
    out << "not reached\n";
  }
  // Damage outranks an early stop in the status line. A save that stopped without damage still
  // exits with kExitOK, so a script has to read the status line to notice it.
  bool const damaged = ReportProblems(save, context);
  out << "status: "
      << (damaged        ? "damaged"
          : save.stopped ? "not decodable to its end"
                         : "complete")
      << '\n';
  return damaged ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
