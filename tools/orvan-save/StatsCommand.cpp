// orvan-save stats: where the bytes of a save go.
#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace orvan::save {

namespace {

// Prints how the bytes of one save divide up, in three views that share the indexed save: the
// tables and regions of its body, the record data per class, and the largest single records.
// RunStats parses the arguments and opens the save before it prints anything, then adds up one
// st_ClassStats per class name in a single pass over the records. Shares are formatted by Percent,
// against the body size for tables and against the sum of record data for classes.
struct st_ClassStats {
  std::size_t objects = 0;
  std::size_t bytes = 0;  ///< record data
  std::size_t largest = 0;
};

// Gives a fixed width up to 100%, so columns line up: 1 of 3 becomes " 33.3%". A zero `whole`, as
// in a save without records, gives 0.0% instead of a division by zero.
std::string Percent(std::size_t part, std::size_t whole) {
  char text[16];
  std::snprintf(text, sizeof text, "%5.1f%%",
                whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

}  // namespace

int RunStats(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  // StartCommand also returns false when it has printed the help, so the status to return comes
  // from it and may be success.
  if (int status = 0; !StartCommand(args, {"stats", {}, {"top"}}, parsed, status, context))
    return status;
  std::size_t top = 10;
  if (!CountOption(parsed, "stats", "top", top, context)) return kExitUsage;
  st_SaveFile save;
  if (!OpenForCommand(parsed.files[0], context, save)) return kExitUsage;
  bool const damaged = ReportProblems(save, context);
  std::ostream& out = context.out;

  // The size the table shares are measured against. Table positions count within the inflated
  // stream, so a compressed body has to be measured inflated too.
  std::size_t const body =
      save.compressed ? save.inflated.size() : save.file.size() - save.bodyPosition;
  out << "file: " << save.path << ", " << save.file.size() << " bytes\n";
  out << "header: " << save.bodyPosition << " bytes";
  if (save.hasMetaData) out << " (metadata " << save.metaDataSize << ")";
  out << '\n';
  if (save.compressed) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f",
                  save.compressedSize
                      ? static_cast<double>(save.inflated.size()) / save.compressedSize
                      : 0.0);
    out << "body: " << save.compressedSize << " bytes compressed, " << save.inflated.size()
        << " inflated, ratio " << ratio << '\n';
  } else {
    out << "body: " << body << " bytes, not compressed\n";
  }
  // Each size is the distance to the next region's start, so the positions mean something only
  // once reading got as far as the top-level list.
  if (save.topLevelRead) {
    std::size_t const tables[] = {
        save.versioningPosition - save.classTablePosition,
        save.collectionPosition - save.versioningPosition,
        save.recordsPosition - save.collectionPosition,
        save.topLevelPosition - save.recordsPosition,
        save.streamEnd - save.topLevelPosition,
    };
    char const* const names[] = {"class table", "versioning table", "object collection", "records",
                                 "top-level list"};
    for (std::size_t i = 0; i < 5; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "  %-18s %10zu bytes %s\n", names[i], tables[i],
                    Percent(tables[i], body).c_str());
      out << line;
    }
  }

  std::map<std::string, st_ClassStats> perClass;
  std::size_t recordBytes = 0;
  for (st_Record const& record : save.records) {
    st_ClassStats& stats = perClass[save.RecordClassName(record)];
    ++stats.objects;
    stats.bytes += record.size;
    stats.largest = std::max(stats.largest, record.size);
    recordBytes += record.size;
  }
  std::vector<std::pair<std::string, st_ClassStats>> sorted(perClass.begin(), perClass.end());
  // The map hands the classes over sorted by name and the stable sort keeps that order among
  // equals, so two classes of 40 bytes each are listed alphabetically.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto const& a, auto const& b) { return a.second.bytes > b.second.bytes; });
  out << "records: " << save.records.size() << ", " << recordBytes << " bytes of data\n";
  out << "per class (objects, data bytes, share, largest record):\n";
  for (auto const& [name, stats] : sorted) {
    char line[64];
    std::snprintf(line, sizeof line, "%10zu %12zu %s %10zu  ", stats.objects, stats.bytes,
                  Percent(stats.bytes, recordBytes).c_str(), stats.largest);
    out << "  " << line << name << '\n';
  }

  std::vector<std::size_t> order(save.records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::size_t const shown = std::min(top, order.size());
  // Sorts indices rather than records, and only as far as the list is shown. Equal sizes fall back
  // to the lower index, since a partial sort is not stable and the output could otherwise vary.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      return save.records[a].size > save.records[b].size ||
                             (save.records[a].size == save.records[b].size && a < b);
                    });
  out << "largest records:\n";
  for (std::size_t i = 0; i < shown; ++i) {
    st_Record const& record = save.records[order[i]];
    out << "  " << record.size << " bytes: record " << order[i] << ", #" << record.id << ' '
        << save.RecordClassName(record) << ", " << save.PositionText(record.position) << '\n';
  }
  // A damaged save still gets its full statistics; the damage shows in the messages and in this
  // status.
  return damaged ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
