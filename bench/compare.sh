#!/usr/bin/env bash
# Builds serialization_compare_bench in release mode, runs every contender
# with repetitions in random interleaving, and writes the medians as Markdown
# tables into docs/performance.md, with the machine they ran on.
#
#   bash bench/compare.sh
#
# Environment:
#   REPETITIONS  repetitions of every benchmark (default 5; the benchmark caps
#                those of the million-node graphs at 3)
#   FILTER       a --benchmark_filter regex, to run a part (the table then
#                has only that part)
#   NOTE         a line put at the top of the report, under the title
#   OUT          where the report goes (default docs/performance.md)
#   LIBDEFLATE   ON builds the library with ORVAN_KERNEL_LIBDEFLATE (in
#                build/release-libdeflate), so that the compressed core tree
#                compresses with libdeflate
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${REPETITIONS:-5}
filter=${FILTER:-.}
out=${OUT:-docs/performance.md}
note=${NOTE:-}

if [ "${LIBDEFLATE:-OFF}" = ON ]; then
  build=build/release-libdeflate
  cmake --preset release -B "${build}" -DORVAN_KERNEL_LIBDEFLATE=ON >/dev/null
else
  build=build/release
  cmake --preset release >/dev/null
fi
# The commit that is built, taken before the run: the tree may move on while
# the benchmark runs.
commit="$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- SourceCode streams bench || echo ' plus uncommitted changes')"
cmake --build "${build}" --target serialization_compare_bench -j8

json=${build}/serialization_compare.json
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
SECONDS=0
"${build}"/bench/serialization_compare_bench \
  --benchmark_filter="${filter}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_repetitions="${repetitions}" \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="${json}" --benchmark_out_format=json
elapsed=${SECONDS}
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "${build}"/CMakeCache.txt)
flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' "${build}"/CMakeCache.txt)
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }

mkdir -p "$(dirname "${out}")"
export REPORT_JSON="${json}" REPORT_OUT="${out}" REPORT_NOTE="${note}"
export REPORT_STARTED="${started}" REPORT_ELAPSED="${elapsed}"
export REPORT_LOAD="${load_before} at the start, ${load_after} at the end"
export REPORT_CPU="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
export REPORT_CORES="$(nproc)"
export REPORT_MEMORY="$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
export REPORT_KERNEL="$(uname -sr)"
export REPORT_COMPILER="$("${compiler:-c++}" --version | head -n 1)"
export REPORT_FLAGS="${flags}"
export REPORT_COMMIT="${commit}"
export REPORT_VERSIONS="cereal $(package_version libcereal-dev), Boost $(package_version libboost-serialization-dev), Google Benchmark $(package_version libbenchmark-dev)"
export REPORT_REPETITIONS="${repetitions}"
export REPORT_LIBDEFLATE="$(sed -n 's/^ORVAN_KERNEL_LIBDEFLATE:[A-Z]*=//p' "${build}"/CMakeCache.txt)"
export REPORT_LIBDEFLATE_VERSION="$(package_version libdeflate-dev)"
export REPORT_ZLIB_VERSION="$(package_version zlib1g-dev)"

python3 - <<'PY'
import json
import os
import statistics
from collections import defaultdict

env = os.environ
with open(env["REPORT_JSON"]) as f:
    data = json.load(f)

ORDER = [
    ("core_tree", "core tree"),
    ("core_tree_zlib", "core tree, compressed"),
    ("serializeable", "serializeable objects"),
    ("cereal", "cereal"),
    ("boost", "Boost.Serialization"),
    ("hand_written", "hand-written"),
    ("memcpy", "memcpy floor"),
]
LABEL = dict(ORDER)
# The compressors alone, reported in their own section.
LABEL.update({"zlib_alone": "zlib alone", "libdeflate_alone": "libdeflate alone",
              "body_blob": "body as one object", "body_blob_zlib": "body as one object, compressed"})

# Medians over the repetitions, from the single runs (there are no
# aggregates when a benchmark ran once).
runs = defaultdict(list)
for b in data["benchmarks"]:
    if b.get("run_type") != "iteration" or b.get("error_occurred"):
        continue
    op, kind, n = b["run_name"].split("/")[:3]
    runs[(op, kind, int(n))].append(b)


def median(op, kind, n, counter):
    values = [r[counter] for r in runs.get((op, kind, n), []) if counter in r]
    return statistics.median(values) if values else None


def spread(n):
    """Coefficients of variation of the times at size n, as (value, what)."""
    found = []
    for (op, kind, size), rs in runs.items():
        if size != n or len(rs) < 2:
            continue
        for counter, what in (("ns_per_node", op), ("destroy_ns_per_node", "destroy")):
            values = [r[counter] for r in rs if counter in r]
            if len(values) >= 2 and statistics.mean(values) > 0:
                cv = statistics.stdev(values) / statistics.mean(values)
                found.append((cv, f"{what}, {LABEL.get(kind, kind)}"))
    return sorted(found)


def reps(op, kind, n):
    return len(runs.get((op, kind, n), []))


def num(value):
    if value is None:
        return "–"
    if value >= 100:
        return f"{value:,.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def ratio(value, base):
    if value is None or not base:
        return "–"
    return f"{value / base:.2f}"


sizes = sorted({n for (_, _, n) in runs})
lines = []
add = lines.append
add("# Saving and loading: the library beside what a user would pick instead")
add("")
if env.get("REPORT_NOTE"):
    add(env["REPORT_NOTE"])
    add("")
add(f"Measured {env['REPORT_STARTED']} by `bench/compare.sh` (the benchmark ran "
    f"{int(env['REPORT_ELAPSED']) // 60} min {int(env['REPORT_ELAPSED']) % 60} s) on:")
add("")
add(f"- CPU: {env['REPORT_CPU']}, {env['REPORT_CORES']} cores; memory {env['REPORT_MEMORY']}; "
    f"{env['REPORT_KERNEL']}")
add(f"- compiler: {env['REPORT_COMPILER']}, release build "
    f"(`{env['REPORT_FLAGS']}`), shared kernel library")
add(f"- library at commit {env['REPORT_COMMIT']}; {env['REPORT_VERSIONS']}")
add(f"- load average {env['REPORT_LOAD']} (whatever else the machine ran then, the "
    "interleaved repetitions spread its noise over all contenders alike)")
add("")
add("## The graph and the contenders")
add("")
add("One tree of N nodes, filled breadth-first with 1 to 8 children per inner node "
    "(random, fixed seed), each node named like `node_12345` and holding an int `hp`, "
    "a float `speed`, a bool `alive` and a short string `tag`; every tenth node links "
    "to a random node later in breadth-first order. Every contender saves and loads "
    "that same graph, and every round trip is checked node by node (names, values, "
    "children in order, parents, link targets) before anything is timed.")
add("")
add("- **core tree**: a `cl_CoreNode` per node with the four values as properties "
    "(`SetValueInt`, `SetValueFloat`, a `cl_BoolProperty`, `SetValueString`), children "
    "in child slots and the link in a link slot, saved with `cl_SerializeStream` "
    "(default flags: versioning and object sizes) into a `cl_MemStream` and loaded "
    "with a fresh `cl_SerializeStream`. Destroying is `CleanUpHierarchy` on the loaded "
    "top node, then dropping the last reference.")
add("- **core tree, compressed**: the same with `SF_Compress`.")
add("- **serializeable objects**: a class derived from `cl_Serializeable` with the "
    "name, the four values and the link (a `cl_SmartPointer<cl_Serializeable>`) as "
    "automatic members, the children (a `std::vector` of smart pointers) written in "
    "its own Save/Load/CollectObjects/LinkObjects with `WriteLinkID`, `ReadLinkID` "
    "and `LinkSerializeable`; same stream and flags.")
add("- **cereal**: binary archives into a `std::ostringstream`, loaded from a "
    "`std::streambuf` over the bytes; nodes owned by `std::shared_ptr` children "
    "with a `std::weak_ptr` parent (saved, like every member), the values in a "
    "`std::vector` of name + `std::variant<int, float, bool, std::string>`, the "
    "link a `shared_ptr` (cereal tracks shared pointers).")
add("- **Boost.Serialization**: binary archives, the same node with "
    "`boost::variant` (Boost 1.74 has no `std::variant` support), pointer tracking.")
add("- **hand-written**: plain structs owned by an ID-indexed vector of "
    "`unique_ptr`, one memcpy per field into a `std::vector<unsigned char>`, children "
    "and links as integer IDs; the loader creates every node, then fills them through "
    "the vector, checking every read against the bytes left.")
add("- **memcpy floor**: one memcpy of as many bytes as the core tree's save, "
    "between two buffers allocated and touched beforehand.")
add("")
add("## How it is measured")
add("")
add("- Times are manual (`UseManualTime`) around the operation alone: a save from "
    "the built graph into a new buffer (freeing that buffer is not timed); a load "
    "from bytes already in memory into a new graph, the stream or archive object "
    "included; the destruction of that loaded graph, timed apart in the same "
    "iteration. Shown per node; each benchmark handles about 500,000 nodes "
    "(500 iterations at N = 1,000, one at N = 1,000,000). Every benchmark run builds "
    "its own graph beforehand and tears it down afterwards, untimed, so that only one "
    "graph of one contender stands at a time.")
add("- All contenders run in one process, on one thread with a 1 GiB stack "
    "(cereal and Boost overflow an 8 MiB stack at a million nodes), with "
    "`--benchmark_enable_random_interleaving=true`; the figures are medians of "
    f"{env['REPORT_REPETITIONS']} repetitions (3 at N = 1,000,000).")
add("- Memory is the process heap: the benchmark binary wraps malloc, calloc, "
    "realloc, free and the aligned allocators around glibc's own and, during the "
    "first (untimed) save and load of each contender and size, adds up the usable "
    "size of every block allocated and freed — the library's, zlib's, the standard "
    "library's, cereal's and Boost's alike. *Save peak* is the highest heap in use "
    "during the save above what was in use before it, the save's output buffer "
    "included; *load peak* the same for the load, the loaded graph included (the "
    "bytes it reads were already there). *Graph* is the heap that the built graph "
    "holds, *loaded* what the loaded graph holds. Each figure includes the growth of "
    "tables shared by the whole process that the operation caused (for the library: "
    "the traced-block registry, the core's identifier map), so neighbouring sizes can "
    "differ by a table's doubling.")
add("- Ratios divide the contender's time by cereal's, or by the hand-written "
    "baseline's, at the same N: above 1 is slower.")
add("- Debian's Google Benchmark package reports itself as built without NDEBUG; "
    "that concerns the benchmark library's own bookkeeping, not the manual timing.")
add("")

for n in sizes:
    cereal_save = median("save", "cereal", n, "ns_per_node")
    cereal_load = median("load", "cereal", n, "ns_per_node")
    hand_save = median("save", "hand_written", n, "ns_per_node")
    hand_load = median("load", "hand_written", n, "ns_per_node")
    add(f"## N = {n:,}")
    add("")
    add("| contender | save ns/node | load ns/node | destroy ns/node | bytes/node "
        "| save peak MB | load peak MB | save ÷ cereal | load ÷ cereal "
        "| save ÷ hand-written | load ÷ hand-written |")
    add("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
    for kind, label in ORDER:
        if (("save", kind, n) not in runs) and (("load", kind, n) not in runs):
            continue
        save = median("save", kind, n, "ns_per_node")
        load = median("load", kind, n, "ns_per_node")
        destroy = median("load", kind, n, "destroy_ns_per_node")
        size = median("save", kind, n, "bytes_per_node") or median("load", kind, n, "bytes_per_node")
        save_peak = median("save", kind, n, "save_peak_MB")
        load_peak = median("save", kind, n, "load_peak_MB")
        add(f"| {label} | {num(save)} | {num(load)} | {num(destroy)} | {num(size)} "
            f"| {num(save_peak)} | {num(load_peak)} | {ratio(save, cereal_save)} "
            f"| {ratio(load, cereal_load)} | {ratio(save, hand_save)} | {ratio(load, hand_load)} |")
    add("")
    cvs = spread(n)
    if cvs:
        worst = cvs[-1]
        add(f"Spread of the repetitions (coefficient of variation of each time): median "
            f"{100 * statistics.median(c for c, _ in cvs):.0f} %, largest {100 * worst[0]:.0f} % "
            f"({worst[1]}).")
        add("")

add("## Heap of the graphs, bytes per node")
add("")
header = "| contender | " + " | ".join(f"graph, N = {n:,}" for n in sizes) + " | " + \
    " | ".join(f"loaded, N = {n:,}" for n in sizes) + " |"
add(header)
add("|---|" + "--:|" * (2 * len(sizes)))
for kind, label in ORDER:
    if kind == "memcpy":
        continue
    cells = []
    for counter in ("graph_MB", "loaded_MB"):
        for n in sizes:
            mb = median("save", kind, n, counter)
            cells.append(num(mb * 1024 * 1024 / n) if mb is not None else "–")
    if all(c == "–" for c in cells):
        continue
    add(f"| {label} | " + " | ".join(cells) + " |")
add("")
add("Repetitions per benchmark: " + ", ".join(
    f"N = {n:,}: {min(reps(op, k, n) for op in ('save', 'load') for k, _ in ORDER if (op, k, n) in runs)}"
    for n in sizes) + ".")
add("")

# --- Compression -------------------------------------------------------------
if any(kind == "zlib_alone" for (_, kind, _) in runs):
    libdeflate_build = env.get("REPORT_LIBDEFLATE", "").upper() in ("ON", "1", "TRUE", "YES")
    compressor = "libdeflate" if libdeflate_build else "zlib"
    alone = "libdeflate_alone" if libdeflate_build else "zlib_alone"
    add("## Compression")
    add("")
    add(f"The library of this run compresses with **{compressor}** "
        f"(zlib {env.get('REPORT_ZLIB_VERSION', 'unknown')}, libdeflate "
        f"{env.get('REPORT_LIBDEFLATE_VERSION', 'unknown')}). *zlib alone* is `compress2` and "
        "`uncompress` at the library's level (zlib's default, 6) on the body of the core tree's "
        "uncompressed save, the very bytes that `SF_Compress` hands to the compressor, into new "
        "buffers of `compressBound` and of the body's size; *libdeflate alone* is "
        "`libdeflate_zlib_compress` and `libdeflate_zlib_decompress` at its level 6 under the "
        "same rules (a new compressor or decompressor per call, as `compress2` sets up a new zlib "
        "stream per call). Both write the same format, one zlib stream (RFC 1950).")
    add("")
    add("A compressed save does all an uncompressed one does and then compresses, so the "
        "compression layer's cost is *extra* = compressed − uncompressed, and the measure is "
        "*extra ÷ alone*: 1.00 means the layer costs what the compressor alone costs on the same "
        "body, nothing more. The difference of two medians carries the noise of both, which "
        "for loads (the inflating is a tenth of the load) is larger than the figure itself; "
        "*compressed ÷ (uncompressed + alone)* is the same comparison as a ratio of whole times.")
    add("")
    add("*Body as one object* is a serializeable object whose record is that same body, "
        "written with one `WriteBuffer` and read with one `ReadBuffer`, saved into a "
        "`cl_MemStream` and loaded from it with and without `SF_Compress`: its save and load "
        "without compression cost little, so *layer* = compressed − uncompressed is the "
        "library's compression of the body (the memory stream, the chunks, the compressor) "
        "with little noise around it, and *layer ÷ alone* is the figure to hold to 1.2.")
    add("")
    add("| N | save: alone ns/node | save: layer ns/node | save: layer ÷ alone "
        "| load: alone ns/node | load: layer ns/node | load: layer ÷ alone |")
    add("|--:|--:|--:|--:|--:|--:|--:|")
    for n in sizes:
        cells = [f"{n:,}"]
        for op in ("save", "load"):
            base = median(op, alone, n, "ns_per_node")
            plain = median(op, "body_blob", n, "ns_per_node")
            packed = median(op, "body_blob_zlib", n, "ns_per_node")
            layer = packed - plain if packed is not None and plain is not None else None
            cells += [num(base), num(layer), ratio(layer, base)]
        add("| " + " | ".join(cells) + " |")
    add("")
    add("The core tree itself, compressed and not, against the compressor alone:")
    add("")
    add("| N | body ÷ compressed, zlib / libdeflate | save: zlib alone ns/node | save extra ns/node "
        "| save extra ÷ alone | save: compressed ÷ (plain + alone) | load: zlib alone ns/node "
        "| load extra ns/node | load extra ÷ alone | load: compressed ÷ (plain + alone) "
        "| libdeflate alone save / load ns/node | zlib ÷ libdeflate, save / load |")
    add("|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
    for n in sizes:
        plain_bytes = median("save", "core_tree", n, "bytes_per_node")
        z_bytes = median("save", "zlib_alone", n, "bytes_per_node")
        d_bytes = median("save", "libdeflate_alone", n, "bytes_per_node")
        ratios = " / ".join(
            f"{plain_bytes / b:.3f}" if plain_bytes and b else "–" for b in (z_bytes, d_bytes))
        cells = [f"{n:,}", ratios]
        for op in ("save", "load"):
            base = median(op, alone, n, "ns_per_node")
            plain = median(op, "core_tree", n, "ns_per_node")
            packed = median(op, "core_tree_zlib", n, "ns_per_node")
            extra = packed - plain if packed is not None and plain is not None else None
            whole = packed / (plain + base) if None not in (packed, plain, base) else None
            cells += [num(median(op, "zlib_alone", n, "ns_per_node")), num(extra),
                      ratio(extra, base), f"{whole:.2f}" if whole is not None else "–"]
        d_save = median("save", "libdeflate_alone", n, "ns_per_node")
        d_load = median("load", "libdeflate_alone", n, "ns_per_node")
        cells.append(f"{num(d_save)} / {num(d_load)}")
        cells.append(f"{ratio(median('save', 'zlib_alone', n, 'ns_per_node'), d_save)} / "
                     f"{ratio(median('load', 'zlib_alone', n, 'ns_per_node'), d_load)}")
        add("| " + " | ".join(cells) + " |")
    add("")
    if libdeflate_build:
        add("Extra ÷ alone divides by libdeflate alone, the compressor of this build.")
        add("")

# Sections kept from the report being replaced, which their own runs or
# readings wrote: everything from the marker line on (or, in a report
# without one, from the micro-benchmarks on) stays at its end.
try:
    with open(env["REPORT_OUT"]) as f:
        previous = f.read()
except FileNotFoundError:
    previous = ""
kept = previous.find("\n<!-- kept by bench/compare.sh -->")
if kept < 0:
    kept = previous.find("\n## Micro-benchmarks")
with open(env["REPORT_OUT"], "w") as f:
    f.write("\n".join(lines))
    if kept >= 0:
        f.write(previous[kept:])
print(f"wrote {env['REPORT_OUT']}")
PY
