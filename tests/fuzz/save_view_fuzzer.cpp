// The save inspector's decoder on any bytes: orvan-save's reading of the
// header, the bounded inflating, the tables and the records (SaveFile,
// Records, SaveView), rendered as `info`, `dump` and `dump --json` write them.
// Beyond not crashing: every output is valid UTF-8, the JSON dump is one
// well-formed document whose parts agree with the decoded save, the exit
// statuses agree with the problems found, and where both the library's
// loader and the decoder read the same bytes cleanly to their end, they find
// the same number of top-level entries. Leaks are LeakSanitizer's to find.
#include "Commands.h"
#include "Core/Core.h"
#include "SaveFile.h"
#include "fuzz_support.h"
#include "tools/json_check.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orvan::fuzz::Require;
using orvan::test::JsonParser;
using orvan::test::JsonValue;

// The inspector's own limit stands where the loader's does, so that both
// refuse the same bodies (no input of the fuzzer's length comes near it).
constexpr std::size_t kMaxBody = std::size_t{1} << 30;
// The dump's default for the bytes shown of each raw field.
constexpr std::size_t kDumpBytes = 64;

bool IsUtf8(std::string const& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto const lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    unsigned lowest = 0;
    unsigned code = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      lowest = 0x10000;
      code = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      lowest = 0x800;
      code = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      lowest = 0x80;
      code = lead & 0x1F;
    } else if (lead >= 0x80) {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto const next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

struct tRun {
  int status = 0;
  std::string out;
  std::string err;
};

template <class Command>
tRun Render(Command command) {
  std::ostringstream out;
  std::ostringstream err;
  orvan::save::st_Context raw{out, err};
  tRun run;
  {
    // As RunTool writes: through the filter that keeps the output printable.
    orvan::save::cl_PrintableContext printable(raw);
    run.status = command(printable.Get());
  }
  run.out = out.str();
  run.err = err.str();
  Require(IsUtf8(run.out), "the inspector writes valid UTF-8 on its output");
  Require(IsUtf8(run.err), "the inspector writes valid UTF-8 on its error stream");
  return run;
}

void CheckJson(orvan::save::st_SaveFile const& save, std::string const& text) {
  JsonValue doc;
  JsonParser parser(text);
  Require(parser.Parse(doc), "dump --json writes one well-formed JSON document");
  Require(doc.kind == JsonValue::Kind::Object, "the JSON dump is an object");
  Require(doc["schema"].string == "orvan-save-dump/1", "the JSON dump names its schema");
  Require(doc["file_size"].number == static_cast<double>(save.file.size()),
          "the JSON dump gives the file's size");
  Require(doc["records"].kind == JsonValue::Kind::Array &&
              doc["records"].array.size() == save.records.size(),
          "the JSON dump lists every record once");
  Require(doc["classes"].array.size() == save.classes.size(),
          "the JSON dump lists every class once");
  Require(doc["problems"].array.size() == save.problems.size(),
          "the JSON dump lists every problem");
  if (save.topLevelRead) {
    Require(doc["top_level"].array.size() == save.topLevel.size(),
            "the JSON dump lists the top-level entries");
  } else {
    Require(doc["top_level"].kind == JsonValue::Kind::Null,
            "the JSON dump has no top-level list that was not read");
  }
  Require(doc["complete"].boolean == (save.complete && save.problems.empty()),
          "the JSON dump says whether it is complete");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  orvan::kernel::cl_Core::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::save;
  st_OpenOptions options;
  options.maxBody = kMaxBody;
  st_SaveFile save;
  ReadSave(std::vector<std::uint8_t>(data, data + size), "input", options, save);
  Require(save.file.size() == size, "the decoder keeps the whole file");
  Require(!save.compressed || save.compressedSize <= size - save.bodyPosition,
          "the zlib stream lies within the file");
  int const expected = save.problems.empty() ? kExitOK : kExitDamaged;

  tRun const info = Render([&save](st_Context& context) { return WriteInfo(save, context); });
  Require(info.status == expected, "info's status agrees with the problems found");
  Require(info.out.find("status: ") != std::string::npos, "info ends with the status");
  tRun const text =
      Render([&save](st_Context& context) { return WriteDump(save, context, kDumpBytes, false); });
  Require(text.status == expected, "dump's status agrees with the problems found");
  tRun const json =
      Render([&save](st_Context& context) { return WriteDump(save, context, kDumpBytes, true); });
  Require(json.status == expected, "dump --json's status agrees with the problems found");
  CheckJson(save, json.out);

  orvan::fuzz::tLoaded const loaded = orvan::fuzz::LoadChecked(data, size);
  // The decoder is the stricter reader: it reports as damage some things the
  // loader passes over (a class ID stored twice, where both take the first;
  // a negative count, which the loader reads as none), and it stops at a
  // record it cannot lay out. Where both read the bytes to the end without a
  // complaint, they agree on the top-level list.
  if (loaded.ok && save.complete && save.problems.empty() && !save.stopped) {
    Require(save.topLevelRead && save.topLevel.size() == loaded.roots.size(),
            "the decoder reads the top-level entries the loader loads");
  }
  orvan::fuzz::BreakCycles(loaded.roots);
  return 0;
}
