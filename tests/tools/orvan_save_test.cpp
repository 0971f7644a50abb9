// The save-file inspector, driven in-process through RunTool: saves written
// by the library in the test and the golden saves of tests/data, hand-made
// bytes for exact outputs, and damaged and hostile inputs.
#include "Commands.h"
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Inflate.h"
#include "JsonWriter.h"
#include "Progress.h"
#include "Property/ArrayProperty.h"
#include "Property/ScalarProperty.h"
#include "SaveFile.h"
#include "SaveView.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/capture.h"
#include "tools/hostile_saves.h"
#include "tools/json_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef ORVAN_TEST_DATA_DIR
#error "the build passes the folder of the golden saves"
#endif

namespace orvan::kernel::test {

// A game class the inspector does not know: a node with automatic members.
class tHero : public cl_CoreNode {
  ORVAN_SERIAL_CLASS(tHero, cl_CoreNode)

 public:
  // Stored as 4 little-endian bytes. World sets 12, which the inspector shows as the hex 0c000000,
  // because the versioning table gives it a member's name and size but no type.
  int m_Level = 0;
  // Stored as a 32-bit length followed by the characters, so "captain" takes 4 + 7 = 11 bytes in a
  // record.
  std::string m_Title;
};
// The order of the member names here is their order in the save. The flag tests expect m_Level at
// index 1 and m_Title at index 2, after the one member that the node's part contributes, so adding
// or swapping names shifts those indices.
ORVAN_DEFINE_SERIAL_CLASS(tHero, cl_CoreNode, 4, m_Level, m_Title);

namespace {

using ::orvan::test::Bytes;
using ::testing::HasSubstr;
using ::testing::Not;
using Writer = ::orvan::test::SaveWriter;

// What one run of the tool left behind. The streams are copied out as strings, so a test can
// compare them after the context they were written through is gone.
struct st_Run {
  // As the tests expect it: 0 when the command did its work, 1 for a damaged save, an unclean load
  // or two files that differ, 2 for wrong arguments or a file that cannot be opened.
  int status;
  std::string out;
  std::string err;
};

// Runs one command line without starting a process. The arguments leave out the program name, so
// the command comes first. With progress set, the progress line goes to err along with the
// messages, and the delay of 0 ms makes it appear at once instead of depending on how fast the
// machine is.
st_Run Inspect(std::vector<std::string> const& args, bool progress = false) {
  std::ostringstream out;
  std::ostringstream err;
  save::st_Context context{out, err, progress, std::chrono::milliseconds(0)};
  int const status = save::RunTool(args, context);
  return {status, out.str(), err.str()};
}

// A file of the test's own, removed with the object.
class TempFile {
 public:
  // Writes the bytes in binary mode, so that no line ending is translated and offsets in the file
  // equal offsets in the vector. The stream is local to the constructor and closes at its end,
  // which puts all bytes on disk before a test opens the path. Empty input gives an empty file;
  // the truncation test starts with one.
  explicit TempFile(Bytes const& bytes) {
    // Together with the process ID, the counter keeps names apart between several objects of one
    // test and between test programs that run at the same time in one temporary folder.
    static int counter = 0;
    m_Path = ::testing::TempDir() + "orvan_save_test_" + std::to_string(::getpid()) + "_" +
             std::to_string(counter++) + ".sav";
    std::ofstream file(m_Path, std::ios::binary);
    file.write(reinterpret_cast<char const*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::remove(m_Path.c_str()); }
  // A copy would hold the same path, and the first of the two to go would remove the file under
  // the other.
  TempFile(TempFile const&) = delete;
  TempFile& operator=(TempFile const&) = delete;
  std::string const& Path() const { return m_Path; }

 private:
  std::string m_Path;
};

// Reads through stream buffer iterators, which hand over each byte as it is and skip no white
// space. A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folder comes from the build as a string literal, so the tests do not depend on the directory
// they are started from.
std::string Golden(char const* name) { return std::string(ORVAN_TEST_DATA_DIR) + "/" + name; }

// A node "World" with one int property, default flags: the smallest save
// that has a node, its map and an identifier.
Bytes SmallWorld() {
  // The offsets that other tests patch follow from these lines. The header takes 8 bytes and the
  // class table 2 + 17 + 20 + 19 = 58, so the versioning marker is at 66 and its count at 70. The
  // object count is at 212, the records start at 238, 262 and 283, and the file ends at 322. A
  // changed name or an added field moves everything after it, and with it the expected texts.
  Writer w;
  w.I32(0xE0000003).I32(1);                                    // header flags, format version
  w.I16(3);                                                    // class count
  w.I16(0).Text("cl_CoreNode");                                //
  w.I16(1).Text("cl_PropertyMap");                             //
  w.I16(2).Text("cl_PropertyID");                              //
  // A versioning entry is a name, a version, a member count, then a name and size for each member,
  // and a closing 32-bit 0. A member size of -1 marks one whose length varies and is written in
  // front of its data.
  w.I32(0x12345678).I32(3);                                    // versioning marker, count
  w.Text("cl_CoreNode").I32(0).I32(0).I32(0);                  // no members
  w.Text("cl_PropertyHolder").I32(0).I32(1);                   // one member:
  w.Text("m_spOwnMap").I32(-1).I32(0);                         //   framed
  w.Text("cl_PropertyID").I32(0).I32(2);                       // two members:
  w.Text("m_Name").I32(-1).Text("m_HashKey").I32(4).I32(0);    //
  w.I32(3);                                                    // objects
  w.I32(1).I16(0).I32(2).I16(1).I32(3).I16(2);                 // ID, class ID
  w.I32(3);                                                    // records
  // The size after the object ID counts only what follows it: 4 for the frame length, 8 for the
  // framed text (4 + "Year") and 4 for the last value, 16 in all. The frame length 8 likewise
  // leaves out its own 4 bytes.
  w.I32(3).I32(16).I32(8).Text("Year").I32(1038);              // the identifier "Year"
  // The size is 4 + 1 + 4 + 4 = 13: the entry count, the type code, the value and the ID of the
  // identifier object.
  w.I32(2).I32(13).I32(1).U8(1).I32(1400).I32(3);              // map: 1 entry, int 1400, id #3
  // The size is 4 + 4 + 9 + 4 + 4 = 25: the frame length, the link to the map, the name with its
  // length, and two empty lists for children and links.
  w.I32(1).I32(25).I32(4).I32(2).Text("World").I32(0).I32(0);  // node: map #2, name, no slots
  w.I16(1).I32(1);                                             // top level: #1
  return w.bytes;
}

// Saves the library writes, from graphs built here.
Bytes SaveOf(std::vector<cl_Serializeable*> const& roots, unsigned flags) {
  cl_SerializeStream saver;
  for (cl_Serializeable* root : roots) saver.AddSerializeable(*root);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  // A game class saved by registration ID is warned about.
  ::orvan::test::DebugOutputCapture output;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot stand in
  // a function that returns one.
  EXPECT_TRUE(saver.Save(memory));
  return Bytes(memory.GetData(), memory.GetData() + memory.GetSize());
}

// The graph most tests save: World with three properties, its child Town, and below that the game
// object Wren, which links back to World. The core is declared first, so it exists before the
// nodes are made and goes only after both pointers are released.
struct World {
  cl_Core core;
  cl_SmartPointer<cl_CoreNode> world{new cl_CoreNode("World")};
  // Kept beside the root so that a test can change the hero between building the graph and saving
  // it, as the diff test does with its level.
  cl_SmartPointer<tHero> hero{new tHero};

  // The year is a parameter so that two graphs can differ in just one property. The floats 0.5 and
  // -1.25 are exact in binary, which lets a test compare the value from the JSON text with ==.
  explicit World(int year = 1400) {
    world->SetValueInt("Year", year);
    world->SetValueString("Title", "Salt Coast");
    world->AddProperty(*new cl_FloatArrayProperty("Tides", {0.5f, -1.25f}));
    auto* town = new cl_CoreNode("Town");
    world->AddChild(*town);
    hero->SetName("Wren");
    hero->m_Level = 12;
    hero->m_Title = "captain";
    town->AddChild(*hero);
    hero->AddLink(*world);
  }
  // The body runs before the members are destroyed, so the hierarchy is taken down while the core
  // and both smart pointers still exist.
  ~World() { world->CleanUpHierarchy(); }
  Bytes Save(unsigned flags) { return SaveOf({world.Get()}, flags); }
};

// On failure the error holds the parser's message and the position where it stopped, ready to be
// streamed into an assertion. The value should then not be used, which is why callers that go on
// to read it use ASSERT.
bool ParseJson(std::string const& text, ::orvan::test::JsonValue& value, std::string& error) {
  ::orvan::test::JsonParser parser(text);
  if (parser.Parse(value)) return true;
  error = parser.Error() + " at " + std::to_string(parser.Where());
  return false;
}

// ---------------------------------------------------------------------------

TEST(SaveInspectorOutput, InfoOfAHandMadeSaveIsExact) {
  // The whole output is compared, so any change of wording, order or spacing in the info command
  // shows up here. The three flag names after HF_Version in the expected text are the three top
  // bits, 0xE0000000; the low bits of 0xE0000003 complete the list.
  TempFile file(SmallWorld());
  st_Run const run = Inspect({"info", file.Path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "file: " + file.Path() +
                         "\n"
                         "size: 322 bytes\n"
                         "header flags: 0xE0000003 (HF_Header HF_Version HF_StrictLinks "
                         "HF_ObjectSizes HF_Versioning)\n"
                         "format version: 1\n"
                         "end position: none\n"
                         "metadata: none\n"
                         "compression: none\n"
                         "classes: 3\n"
                         "versioning classes: 3\n"
                         "objects: 3\n"
                         "records: 3\n"
                         "top-level entries: 1\n"
                         "status: complete\n");
}

TEST(SaveInspectorOutput, DumpOfAHandMadeSaveIsExact) {
  // The expected text ties each part of the dump to the bytes of SmallWorld. Record 0 at 238 has 8
  // bytes of ID and size and 16 of data, so record 1 is at 238 + 24 = 262, and record 2 at 262 + 8
  // + 13 = 283. The property line joins the map entry's value 1400 with the name held by
  // identifier #3.
  TempFile file(SmallWorld());
  st_Run const run = Inspect({"dump", file.Path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "file: " + file.Path() +
                         " (322 bytes)\n"
                         "header flags: 0xE0000003 (HF_Header HF_Version HF_StrictLinks "
                         "HF_ObjectSizes HF_Versioning)\n"
                         "format version: 1\n"
                         "body: plain, at offset 8\n"
                         "class table: 3\n"
                         "  [0] cl_CoreNode\n"
                         "  [1] cl_PropertyMap\n"
                         "  [2] cl_PropertyID\n"
                         "versioning table: 3\n"
                         "  cl_CoreNode version 0, 0 members\n"
                         "  cl_PropertyHolder version 0, 1 member\n"
                         "    m_spOwnMap varying (framed by its length)\n"
                         "  cl_PropertyID version 0, 2 members\n"
                         "    m_Name varying (framed by its length)\n"
                         "    m_HashKey 4 bytes\n"
                         "object collection: 3\n"
                         "  #1 cl_CoreNode\n"
                         "  #2 cl_PropertyMap\n"
                         "  #3 cl_PropertyID\n"
                         "records: 3\n"
                         "  record 0: #3 cl_PropertyID, offset 238, 16 bytes, known\n"
                         "    cl_PropertyID::m_Name = \"Year\"\n"
                         "    cl_PropertyID::m_HashKey = 1038\n"
                         "  record 1: #2 cl_PropertyMap, offset 262, 13 bytes, known\n"
                         "    entries = [{code: 1, type: \"int\", value: 1400, identifier: #3}]\n"
                         "  record 2: #1 cl_CoreNode, offset 283, 25 bytes, known\n"
                         "    cl_PropertyHolder::m_spOwnMap = #2\n"
                         "    properties:\n"
                         "      Year (int, code 1) = 1400\n"
                         "    name = \"World\"\n"
                         "    children = []\n"
                         "    links = []\n"
                         "top level: 1\n"
                         "  #1 World\n");
}

TEST(SaveInspectorOutput, DumpJsonFollowsTheDocumentedSchema) {
  TempFile file(SmallWorld());
  st_Run const run = Inspect({"dump", file.Path(), "--json"});
  // ASSERT, since everything below reads a document that exists only if the command produced one.
  // The array sizes are asserted for the same reason before their elements are indexed.
  ASSERT_EQ(run.status, 0);
  ::orvan::test::JsonValue doc;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, doc, error)) << error;
  EXPECT_EQ(doc["schema"].string, "orvan-save-dump/1");
  // 0xE0000003 in decimal. The flags have to come out unsigned; read as a signed 32-bit number
  // they would be negative.
  EXPECT_EQ(doc["header"]["flags"].number, 3758096387.0);
  EXPECT_EQ(doc["header"]["format_version"].number, 1);
  EXPECT_EQ(doc["header"]["end_position"].kind, ::orvan::test::JsonValue::Kind::Null);
  ASSERT_EQ(doc["classes"].array.size(), 3u);
  EXPECT_EQ(doc["classes"].array[0]["name"].string, "cl_CoreNode");
  EXPECT_TRUE(doc["classes"].array[0]["known"].boolean);
  ASSERT_EQ(doc["versioning"].array.size(), 3u);
  EXPECT_EQ(doc["versioning"].array[2]["members"].array[1]["name"].string, "m_HashKey");
  EXPECT_EQ(doc["versioning"].array[2]["members"].array[1]["size"].number, 4);
  ASSERT_EQ(doc["records"].array.size(), 3u);
  auto const& node = doc["records"].array[2];
  EXPECT_EQ(node["class"].string, "cl_CoreNode");
  EXPECT_EQ(node["offset"].number, 283);
  EXPECT_EQ(node["size"].number, 25);
  EXPECT_EQ(node["decoding"].string, "known");
  EXPECT_EQ(node["fields"]["name"].string, "World");
  EXPECT_EQ(node["members"].array[0]["name"].string, "m_spOwnMap");
  EXPECT_EQ(node["members"].array[0]["value"].number, 2);
  ASSERT_EQ(node["properties"].array.size(), 1u);
  EXPECT_EQ(node["properties"].array[0]["name"].string, "Year");
  EXPECT_EQ(node["properties"].array[0]["value"].number, 1400);
  EXPECT_EQ(doc["top_level"].array[0].number, 1);
  EXPECT_TRUE(doc["complete"].boolean);
}

// Bytes that are no text reach the output as \xNN, whatever writes them and
// however the writes split them; printable text and valid UTF-8 pass as they
// are.
TEST(SaveInspectorOutput, ThePrintableFilterEscapesWhatIsNotText) {
  // Some cases need care when edited. "a\0b\x7f" passes its length of 4, because the NUL would
  // otherwise end it after one byte. In the cut sequence, e2 announces three bytes but x is no
  // continuation byte, so only e2 and 82 are escaped and x passes. The bytes c2 9b are well formed
  // but encode a control character, and are escaped all the same.
  struct Case {
    char const* name;
    std::string in;
    std::string out;
  } const cases[] = {
      {"plain text", "cl_Door #3\tok\r\n", "cl_Door #3\tok\r\n"},
      {"escape sequence", "cl_\x1b[2Jx", "cl_\\x1b[2Jx"},
      {"other controls", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"valid UTF-8", "T\xc3\xbcr \xe2\x82\xac \xf0\x9f\x98\x80",
       "T\xc3\xbcr \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"C1 control", "\xc2\x9b", "\\xc2\\x9b"},
      {"stray continuation", "\x80x", "\\x80x"},
      {"overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"cut sequence", "\xe2\x82x", "\\xe2\\x82x"},
      {"cut at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
  };
  for (Case const& c : cases) {
    // Written by character, a multi-byte sequence arrives in pieces, so the filter has to hold an
    // unfinished one until the next byte decides. Written whole, the same bytes arrive in one
    // call. Both ways must give the same text.
    for (bool byChar : {false, true}) {
      std::ostringstream target;
      {
        // The buffer is declared before the stream that uses it and so outlives it. Both end
        // before the target is read, because nothing flushes them explicitly: in the case cut at
        // the end, the two bytes held back must come out by the time the buffer is destroyed.
        save::cl_PrintableBuffer buffer(target.rdbuf());
        std::ostream out(&buffer);
        if (byChar) {
          for (char ch : c.in) out.put(ch);
        } else {
          out << c.in;
        }
      }
      EXPECT_EQ(target.str(), c.out) << c.name << (byChar ? ", by char" : "");
    }
  }
}

// Texts of a save in the JSON dump: printable text, which the printable
// filter passes unchanged, and the same text to a JSON reader.
TEST(SaveInspectorOutput, JsonTextsArePrintableAndKeepEveryByte) {
  struct Case {
    char const* name;
    std::string bytes;
    std::string quoted;
  } const cases[] = {
      {"plain", "Door 3", "\"Door 3\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", "\x01\x1b\n", "\"\\u0001\\u001b\\n\""},
      {"valid UTF-8", "T\xc3\xbcr \xe2\x82\xac", "\"T\xc3\xbcr \xe2\x82\xac\""},
      {"C1 control", "\xc2\x9b\xc2\xa0", "\"\\u009b\xc2\xa0\""},
      {"no UTF-8", "\xff\xc3", "\"\\u00ff\\u00c3\""},
  };
  for (Case const& c : cases) {
    std::string const quoted = save::cl_JsonWriter::Quote(c.bytes);
    EXPECT_EQ(quoted, c.quoted) << c.name;
    std::ostringstream target;
    {
      save::cl_PrintableBuffer buffer(target.rdbuf());
      std::ostream out(&buffer);
      out << quoted;
    }
    // Quoting must leave nothing for the filter to escape. A \x1b added by the filter inside a
    // JSON string would make the document invalid, as JSON has no such escape.
    EXPECT_EQ(target.str(), quoted) << c.name;
    ::orvan::test::JsonValue value;
    std::string error;
    ASSERT_TRUE(ParseJson(quoted, value, error)) << c.name << ": " << error;
  }
}

// A class name with a terminal escape sequence in a hostile save.
TEST(SaveInspectorOutput, NamesFromTheFileReachTheTerminalEscaped) {
  Writer w;
  // The literal is split before "Door" because D is a hexadecimal digit: in one piece, \x07D would
  // be read as a single longer escape.
  w.I16(1).I16(0).Text(
      "cl_\x1b]0;owned\x07"
      "Door");  // legacy layout: the class table
  w.I32(0);     // no top-level records
  TempFile file(w.bytes);
  for (char const* command : {"dump", "info"}) {
    st_Run const run = Inspect({command, file.Path()});
    // Both streams are checked, since a name from the file can also appear in a message. The loop
    // only looks for the raw escape byte; the dump below then checks that the name is still shown,
    // in escaped form.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << command;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << command;
  }
  st_Run const run = Inspect({"dump", file.Path()});
  EXPECT_THAT(run.out, HasSubstr("cl_\\x1b]0;owned\\x07Door"));
}

TEST(SaveInspectorOutput, LegacySavesAreReadRecordByRecord) {
  // No header: the class table from the first byte, then self-describing
  // records, the first of them top-level.
  Writer w;
  // The table takes 2 + 2 + 4 + 17 = 25 bytes and the record count 4, so the first record is at
  // 29. Its ID and class ID take 6 bytes, its text 4 + 2, the marker 2 and the ignored count 4,
  // which puts the second record at 29 + 18 = 47.
  w.I16(1).I16(0).Text("cl_StringProperty");  // class table
  w.I32(1);                                   // one top-level record
  w.I32(5).I16(0).Text("hi").I16(0x5F41);     // ID, class ID, data, "another follows"
  w.I32(0);                                   // a count, ignored
  w.I32(6).I16(0).Text("x").I16(0);           // the last record
  TempFile file(w.bytes);
  st_Run const run = Inspect({"dump", file.Path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("header: none (legacy layout)\n"));
  EXPECT_THAT(run.out, HasSubstr("record 0: #5 cl_StringProperty, offset 29, 6 bytes, known\n"
                                 "    value = \"hi\"\n"
                                 "  record 1: #6 cl_StringProperty, offset 47, 5 bytes, known\n"
                                 "    value = \"x\"\n"
                                 "top level: 1\n"
                                 "  #5 cl_StringProperty #5\n"));
  st_Run const verify = Inspect({"verify", file.Path()});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

// ---------------------------------------------------------------------------
// Saves the library writes

struct st_Flags {
  // Becomes the last part of the test's name, so it has to be unique in the list and made of
  // letters and digits only.
  char const* name;
  unsigned flags;
};

class SaveInspectorFlags : public ::testing::TestWithParam<st_Flags> {};

TEST_P(SaveInspectorFlags, DecodesNodesPropertiesAndAGameClass) {
  World world;
  TempFile file(world.Save(GetParam().flags));
  st_Run const run = Inspect({"dump", file.Path(), "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  ::orvan::test::JsonValue doc;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, doc, error)) << error;
  EXPECT_TRUE(doc["complete"].boolean) << run.err;
  bool sawWorld = false;
  bool sawHero = false;
  // The records are searched, not indexed, because the flags change how the save is laid out.
  // Records without a name field simply do not match.
  for (auto const& record : doc["records"].array) {
    if (record["fields"]["name"].string == "World") {
      sawWorld = true;
      EXPECT_EQ(record["decoding"].string, "known");
      // Holds pointers into the parsed document, which stays unchanged during the loop. Looking up
      // a name that World does not set would insert a null pointer, so the names read below have
      // to be those of its constructor.
      std::map<std::string, ::orvan::test::JsonValue const*> byName;
      for (auto const& p : record["properties"].array) byName[p["name"].string] = &p;
      ASSERT_EQ(byName.size(), 3u);
      EXPECT_EQ((*byName["Year"])["value"].number, 1400);
      EXPECT_EQ((*byName["Title"])["value"].string, "Salt Coast");
      EXPECT_EQ((*byName["Tides"])["object_class"].string, "cl_FloatArrayProperty");
      EXPECT_EQ((*byName["Tides"])["value"]["values"].array[1].number, -1.25);
    }
    if (record["class"].string == "tHero") {
      sawHero = true;
      // Without a versioning table a game class's members cannot be laid out.
      if (GetParam().flags & SF_Versioning) {
        EXPECT_EQ(record["fields"]["name"].string, "Wren");
        // Laid out from the versioning table: the node's part, then its own.
        EXPECT_EQ(record["decoding"].string, "inferred");
        EXPECT_EQ(record["layout"].string, "cl_CoreNode > tHero");
        ASSERT_EQ(record["members"].array.size(), 3u);
        EXPECT_EQ(record["members"].array[1]["name"].string, "m_Level");
        EXPECT_EQ(record["members"].array[1]["value"]["hex"].string, "0c000000");
        EXPECT_EQ(record["members"].array[2]["value"]["size"].number, 4 + 7);
      }
    }
  }
  EXPECT_TRUE(sawWorld);
  // The hero is required only with a versioning table. With SF_ClassIDs the class table holds
  // registration IDs in place of names, and a game class has no name the inspector could look up,
  // so no record may be called tHero.
  EXPECT_TRUE(sawHero || !(GetParam().flags & SF_Versioning));
}

INSTANTIATE_TEST_SUITE_P(LibrarySaves, SaveInspectorFlags,
                         ::testing::ValuesIn(std::vector<st_Flags>{
                             {"Default", SF_Versioning | SF_ObjectSizes},
                             {"Compressed",
                              SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress},
                             {"VersioningWithoutSizes", SF_Versioning},
                             {"SizesWithoutVersioning", SF_ObjectSizes},
                             {"ClassIDs", SF_ObjectSizes | SF_ClassIDs},
                         }),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(SaveInspectorGolden, EveryGoldenSaveIsReadToItsEnd) {
  // The list leaves out world_plain.sav, which cannot be read to its end and has a test of its
  // own.
  for (char const* name :
       {"world_default.sav", "world_compressed.sav", "world_class_ids.sav", "world_metadata.sav"}) {
    SCOPED_TRACE(name);
    for (char const* command : {"info", "dump", "stats", "graph"}) {
      st_Run const run = Inspect({command, Golden(name)});
      EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    }
    // The option stands before the file here and after it in other tests: both orders are
    // accepted.
    st_Run const json = Inspect({"dump", "--json", Golden(name)});
    ::orvan::test::JsonValue doc;
    std::string error;
    EXPECT_TRUE(ParseJson(json.out, doc, error)) << error;
    EXPECT_EQ(doc["records"].array.size(), 48u);
  }
  // The game class of the golden world is laid out from the versioning table.
  st_Run const dump = Inspect({"dump", Golden("world_default.sav")});
  // The 12 bytes are a framed map link of 4 + 4, as in SmallWorld, and the 4 of m_Gold, whose
  // bytes fa 00 00 00 are 250. The record numbers and offsets belong to the stored file and have
  // to be updated if it is ever written anew.
  EXPECT_THAT(dump.out, HasSubstr("record 10: #28 tGoldenPlayer, offset 1738, 12 bytes, inferred "
                                  "(cl_PropertyHolder > tGoldenPlayer)"));
  EXPECT_THAT(dump.out, HasSubstr("tGoldenPlayer::m_Gold = 4 bytes: fa 00 00 00 (int 250)"));
  EXPECT_THAT(dump.out, HasSubstr("Level (object, code 0, cl_Int32MemberProperty #31) = 12"));
}

TEST(SaveInspectorGolden, AStoredFormOfALaterVersionIsShownAsFarAsItIsKnown) {
  // The function member property's record (at 1781: ID, size, then its
  // version) as a later version of the class would write it.
  Bytes bytes = ReadFile(Golden("world_default.sav"));
  // Guards the offset: the record at 1781 has 4 bytes of ID and 4 of size, so its version is at
  // 1789. If the golden save changes, the test stops here and does not patch some other byte.
  ASSERT_EQ(bytes[1789], 1);
  bytes[1789] = 2;
  TempFile file(bytes);
  st_Run const run = Inspect({"dump", file.Path()});
  EXPECT_EQ(run.status, 0);
  // The size of the record still gives its end, so an unknown version costs only this record: the
  // 4 bytes of the version are shown decoded and the other 27 - 4 = 23 as raw bytes.
  EXPECT_THAT(run.out, HasSubstr("record 12: #37 cl_FunctionMemberProperty, offset 1781, 27 "
                                 "bytes, partial (cl_FunctionMemberProperty)\n"
                                 "    version = 2\n"
                                 "    raw 23 bytes: "));
}

TEST(SaveInspectorGolden, WithoutSizesOrVersioningAGameRecordEndsTheReadingWithoutDamage) {
  st_Run const run = Inspect({"info", Golden("world_plain.sav")});
  // Status 0 although the reading stops early: the file is intact, and only the information needed
  // to find the end of a game class's record is absent. The reason still goes to err with its
  // offset.
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("status: not decodable to its end"));
  EXPECT_THAT(run.err, HasSubstr(Golden("world_plain.sav") +
                                 ": offset 911: without object sizes "
                                 "the end of the record of object 28 (tGoldenPlayer) cannot be "
                                 "found"));
}

TEST(SaveInspectorGolden, InfoGivesMetadataEndPositionAndCompression) {
  st_Run const meta = Inspect({"info", Golden("world_metadata.sav")});
  EXPECT_THAT(meta.out, HasSubstr("end position: 2976 (matches the file size)\n"));
  EXPECT_THAT(meta.out, HasSubstr("metadata: 36 bytes at offset 16\n"));
  st_Run const packed = Inspect({"info", Golden("world_compressed.sav")});
  // The ratio is the inflated size over the stored one: 2924 / 1108 = 2.64, rounded to two places.
  EXPECT_THAT(packed.out,
              HasSubstr("compression: zlib, 1108 bytes inflate to 2924 (ratio 2.64)\n"));
  st_Run const ids = Inspect({"dump", Golden("world_class_ids.sav")});
  EXPECT_THAT(ids.out, HasSubstr("[0] registration ID 3: cl_CoreNode\n"));
  EXPECT_THAT(ids.out, HasSubstr("registration ID 30: (not a library class)\n"));
}

// ---------------------------------------------------------------------------
// Damaged and hostile files

TEST(SaveInspectorDamage, EveryTruncationIsReportedAndNeverCrashes) {
  World world;
  // Each value is spelled as unsigned so that the braced list has one element type, the one Save
  // takes. The three sets cover a plain body, a compressed one, and one without object sizes,
  // where the reader has to find the end of each record from its content.
  for (unsigned flags : {unsigned{SF_Versioning | SF_ObjectSizes},
                         unsigned{SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress},
                         unsigned{SF_Versioning}}) {
    Bytes const whole = world.Save(flags);
    // Runs over every proper prefix, from the empty file to the one that lacks a single byte. The
    // checks are ASSERTs, so a failure stops at the first bad length and does not repeat for
    // thousands of others.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      TempFile file(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
      st_Run const info = Inspect({"info", file.Path()});
      ASSERT_EQ(info.status, 1) << "flags " << flags << ", " << size << " bytes: " << info.out;
      ASSERT_THAT(info.err, HasSubstr(file.Path() + ": ")) << size;
      st_Run const json = Inspect({"dump", "--json", file.Path()});
      ::orvan::test::JsonValue doc;
      std::string error;
      ASSERT_TRUE(ParseJson(json.out, doc, error)) << size << ": " << error;
      ASSERT_FALSE(doc["complete"].boolean) << size;
      // Their results are not looked at: the point is that they return on such input.
      for (char const* command : {"stats", "graph"}) Inspect({command, file.Path()});
    }
  }
}

TEST(SaveInspectorDamage, TruncationIsToldByTheEndPosition) {
  World world;
  Bytes bytes = world.Save(SF_Versioning | SF_ObjectSizes | SF_EndPosition);
  bytes.resize(bytes.size() - 1);
  TempFile file(bytes);
  st_Run const run = Inspect({"info", file.Path()});
  EXPECT_EQ(run.status, 1);
  // The size in the message is that of the shortened file, one byte less than the end position
  // that the header still holds.
  EXPECT_THAT(run.out, HasSubstr("(the file has " + std::to_string(bytes.size()) +
                                 " bytes: it is truncated)"));
  EXPECT_THAT(run.err, HasSubstr(file.Path() + ": offset 4: the header gives the end position"));
}

struct st_Patch {
  char const* name;
  std::size_t offset;  ///< into SmallWorld()
  // Wide enough for both the large counts and the negative size. The test casts it to 32 bits,
  // which turns -5 into 0xFFFFFFFB, the bytes a signed 32-bit reader takes for -5.
  std::int64_t value;
  char const* message;
};

class SaveInspectorHugeCounts : public ::testing::TestWithParam<st_Patch> {};

TEST_P(SaveInspectorHugeCounts, AreRefusedWithTheirOffset) {
  Bytes bytes = SmallWorld();
  auto const value = static_cast<std::uint32_t>(GetParam().value);
  // Overwrites four bytes in place, lowest first, as the save stores its integers. The length of
  // the file stays the same, so the patched field is the only thing wrong with it.
  for (int i = 0; i < 4; ++i)
    bytes[GetParam().offset + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> (8 * i));
  TempFile file(bytes);
  st_Run const run = Inspect({"dump", file.Path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr(GetParam().message));
}

// The offsets point into SmallWorld. For example, record 0 starts at 238 with its ID, so its size
// is at 242, and the first class name follows the header, the class count and its index at 8 + 2 +
// 2 = 12. The sizes near the top of the 32-bit range also test that adding one to an offset does
// not wrap around.
INSTANTIATE_TEST_SUITE_P(
    Fields, SaveInspectorHugeCounts,
    ::testing::ValuesIn(std::vector<st_Patch>{
        {"VersioningCount", 70, 0x7FFFFFFF,
         "offset 70: the count 2147483647 of versioning classes exceeds the remaining data"},
        {"ObjectCount", 212, 0x7FFFFFFF,
         "the count 2147483647 of objects exceeds the remaining data"},
        {"RecordSize", 242, 0x7FFFFFF0,
         "offset 242: the size 2147483632 of the record of object 3 does not fit"},
        {"NegativeRecordSize", 242, -5, "the size -5 of the record of object 3 does not fit"},
        {"ClassNameLength", 12, 0x40000000,
         "offset 12: the length 1073741824 of a class name does not fit the remaining data"},
    }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SaveInspectorDamage, GarbageIsReadSafely) {
  // A fixed seed makes every run use the same bytes, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes(static_cast<std::size_t>(random() % 600));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Half of them with a header that announces the current format.
    if (round % 2 && bytes.size() >= 8) {
      // Sets the top bit of the little-endian first word, which the flags of SmallWorld also have,
      // and then writes 1 as the format version. The other flags stay random, so these rounds get
      // past the header with arbitrary combinations of features.
      bytes[3] |= 0x80;
      bytes[4] = 1;
      bytes[5] = bytes[6] = bytes[7] = 0;
    }
    TempFile file(bytes);
    for (char const* command : {"info", "dump", "stats", "graph"}) {
      st_Run const run = Inspect({command, file.Path()});
      // Either outcome is right for random bytes. Status 2 would be wrong, since the arguments are
      // correct and the file can be opened.
      ASSERT_TRUE(run.status == 0 || run.status == 1) << command << " round " << round;
    }
    st_Run const json = Inspect({"dump", "--json", file.Path()});
    ::orvan::test::JsonValue doc;
    std::string error;
    ASSERT_TRUE(ParseJson(json.out, doc, error)) << "round " << round << ": " << error;
  }
}

TEST(SaveInspectorDamage, RecordsWhoseLinksLeadNowhereAreNotTakenForTheirClass) {
  // The node's map link names an object the collection does not have.
  Bytes bytes = SmallWorld();
  // Turns the link from #2 to #9, while the collection holds only #1 to #3. The record size still
  // fits, so the bad link is the only sign that the bytes are not a node, and the dump falls back
  // to showing the record raw.
  bytes[295] = 9;  // node record at 283: ID, size, frame length, then the link
  TempFile file(bytes);
  st_Run const run = Inspect({"dump", file.Path()});
  EXPECT_THAT(run.out, HasSubstr("#1 cl_CoreNode, offset 283, 25 bytes, raw"));
  EXPECT_THAT(run.out, HasSubstr("a link names an object the collection does not have"));
}

TEST(SaveInspectorDamage, ChildSlotsInACycleGiveCutPathsNotLoops) {
  // Two nodes, each in the other's child slot; object sizes, no versioning.
  Writer w;
  w.I32(0xE0000002).I32(1);                                // header flags, format version
  w.I16(1).I16(0).Text("cl_CoreNode");                     // class table
  w.I32(2).I32(1).I16(0).I32(2).I16(0);                    // objects #1, #2
  w.I32(2);                                                // records
  // The size is 4 + 5 + 4 + 4 + 4 = 21. Without versioning the map link has no frame length in
  // front of it, which is why this is shorter than the node record of SmallWorld.
  w.I32(1).I32(21).I32(0).Text("A").I32(1).I32(2).I32(0);  // map, name, children [#2], links
  w.I32(2).I32(21).I32(0).Text("B").I32(1).I32(1).I32(0);  // children [#1]
  w.I16(1).I32(1);                                         // top level
  TempFile file(w.bytes);
  for (char const* command : {"dump", "graph", "stats"}) {
    st_Run const run = Inspect({command, file.Path()});
    EXPECT_EQ(run.status, 0) << command << run.err;
  }
  st_Run const graph = Inspect({"graph", file.Path(), "--dot"});
  // Following A to B to A would go on forever and so would their paths. The label begins with
  // "..." where the path was cut, and the backslash after it is doubled for DOT.
  EXPECT_THAT(graph.out, HasSubstr("[label=\"...\\\\"));
  // The diff matches nodes by their paths, so it has to cope with the cycle as well; a file
  // compared with itself has no differences.
  EXPECT_EQ(Inspect({"diff", file.Path(), file.Path()}).status, 0);
}

TEST(SaveInspectorDamage, AMessageRepeatedForEveryEntryIsCountedPastAThousand) {
  // 5000 entries of one ID: 4999 of them are stored twice.
  TempFile file(::orvan::test::CollectionNamingOneID(5000));
  st_Run const json = Inspect({"dump", "--json", file.Path()});
  EXPECT_EQ(json.status, 1);
  ::orvan::test::JsonValue doc;
  std::string error;
  ASSERT_TRUE(ParseJson(json.out, doc, error)) << error;
  auto const& problems = doc["problems"].array;
  // Of the 4999 repeats the first 1000 are listed and one closing entry counts the other 3999,
  // which makes kMaxListed + 1. Entry 0 is the first use of the ID and no problem, so the listed
  // ones are entries 1 to 1000.
  ASSERT_EQ(problems.size(), save::st_SaveFile::kMaxListed + 1);
  EXPECT_EQ(problems[0]["message"].string, "object ID 1 is stored twice in the collection");
  EXPECT_EQ(problems.back()["message"].string, "3999 more problems from here on are not listed");
  // Where the first of those not listed is: entry 1001 (the entries of 6
  // bytes start at 23, after the class table and the count).
  EXPECT_EQ(problems.back()["offset"].number, 23 + 6 * 1001);
  EXPECT_FALSE(doc["complete"].boolean);
  // The problem that ends the reading (here the cut top-level list) is
  // listed after them all.
  Bytes cut = ::orvan::test::CollectionNamingOneID(5000, ::orvan::test::kFlagsSizes);
  // The file ends with the top-level list: a 16-bit count and one 32-bit ID, 6 bytes in all.
  // Cutting 3 leaves the count and a single byte of the ID, so the count is at cut.size() - 3 and
  // promises more than is there.
  cut.resize(cut.size() - 3);
  TempFile cutFile(cut);
  st_Run const info = Inspect({"info", cutFile.Path()});
  EXPECT_EQ(info.status, 1);
  EXPECT_THAT(info.err, HasSubstr("3999 more problems from here on are not listed\n" +
                                  cutFile.Path() + ": offset " + std::to_string(cut.size() - 3) +
                                  ": the count 1 of top-level objects exceeds the remaining data"));
}

TEST(SaveInspectorDamage, InflatingStopsAtItsLimit) {
  // 8 MiB of zeros deflate to a few KiB: a small file that asks for much.
  std::vector<std::uint8_t> zeros(8 << 20, 0);
  // Goes in as the capacity of the buffer, and compress sets it to the number of bytes written.
  // The calls below need that second value, as the vector itself stays at the larger bound.
  uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<std::uint8_t> packed(packedSize);
  ASSERT_EQ(compress(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(zeros.size())),
            Z_OK);
  std::vector<std::uint8_t> out;
  save::st_InflateResult const limited =
      save::InflateBody(packed.data(), packedSize, 1 << 20, out, nullptr, nullptr);
  EXPECT_FALSE(limited.ok);
  EXPECT_LE(out.size(), std::size_t{1} << 20);
  EXPECT_THAT(limited.problem, HasSubstr("would exceed 1048576 bytes"));
  // The same input with room for 16 MiB succeeds, which shows that the refusal above came from the
  // limit and not from the data. The vector is used again, so its size is right only if the call
  // does not add to what the first one left.
  save::st_InflateResult const whole =
      save::InflateBody(packed.data(), packedSize, 16 << 20, out, nullptr, nullptr);
  EXPECT_TRUE(whole.ok) << whole.problem;
  EXPECT_EQ(out.size(), zeros.size());
  EXPECT_EQ(whole.consumed, packedSize);
}

TEST(SaveInspectorDamage, DamagedCompressedDataIsReportedAtItsFileOffset) {
  World world;
  Bytes bytes = world.Save(SF_Versioning | SF_ObjectSizes | SF_Compress);
  // The first 20 bytes keep the header readable, and the XOR with a nonzero value changes each
  // byte after them. The -3 in the message is zlib's Z_DATA_ERROR.
  for (std::size_t i = 20; i < bytes.size(); ++i) bytes[i] ^= 0x5A;
  TempFile file(bytes);
  st_Run const run = Inspect({"info", file.Path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("damaged compressed data (zlib error -3)"));
}

// ---------------------------------------------------------------------------
// verify

TEST(SaveInspectorVerify, ALibraryOnlySaveLoadsCleanly) {
  // The core has to exist before the first node is made, as in World, and being declared first it
  // also outlives the node pointer.
  cl_Core core;
  cl_SmartPointer<cl_CoreNode> world(new cl_CoreNode("World"));
  world->SetValueInt("Year", 3);
  world->AddChild(*new cl_CoreNode("Town"));
  TempFile file(SaveOf({world.Get()}, SF_Versioning | SF_ObjectSizes | SF_Compress));
  st_Run const run = Inspect({"verify", file.Path()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, file.Path() + ": loads cleanly: 1 top-level object\n");
}

TEST(SaveInspectorVerify, ExplainsEveryMessageBesideTheLoadersText) {
  st_Run const run = Inspect({"verify", Golden("world_default.sav")});
  // This relies on tGoldenPlayer not being registered in the test program: a class of that name
  // added here would make the golden save load and this test fail.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("error: Createstruct for object 'tGoldenPlayer' not found\n"
                                 "    The save names the class 'tGoldenPlayer', but no class of "
                                 "that name is registered in this program"));
  EXPECT_THAT(run.out, HasSubstr("a class not linked in, or renamed"));
  EXPECT_THAT(run.out, HasSubstr("does not load cleanly: the first error is SE_BadClass"));
}

TEST(SaveInspectorVerify, ATruncatedSaveFails) {
  Bytes bytes = ReadFile(Golden("world_default.sav"));
  bytes.resize(1000);
  TempFile file(bytes);
  st_Run const run = Inspect({"verify", file.Path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("error: Unexpected end of stream data at position"));
  EXPECT_THAT(run.out, HasSubstr("the file is truncated"));
}

// ---------------------------------------------------------------------------
// diff

TEST(SaveInspectorDiff, OneGraphInTwoLayoutsHoldsTheSame) {
  World world;
  TempFile a(world.Save(SF_Versioning | SF_ObjectSizes));
  TempFile b(world.Save(SF_Versioning | SF_ObjectSizes | SF_Compress | SF_EndPosition));
  st_Run const run = Inspect({"diff", a.Path(), b.Path()});
  // The layouts differ only in the header flags, and that one line is the complete expected
  // output: compression and the end position must not show up as changes of nodes, properties or
  // members.
  EXPECT_EQ(run.status, 1);  // the header flags differ
  EXPECT_EQ(run.out,
            "~ header flags: HF_Header HF_Version HF_StrictLinks HF_ObjectSizes HF_Versioning -> "
            "HF_Header HF_Version HF_StrictLinks HF_EndPosition HF_Compressed HF_ObjectSizes "
            "HF_Versioning\n");
  st_Run const same = Inspect({"diff", a.Path(), a.Path()});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "no structural differences\n");
}

TEST(SaveInspectorDiff, NamesChangedPropertiesMembersAndNodes) {
  Bytes before;
  Bytes after;
  {
    // Each graph is built and saved in a block of its own, so that only one World, and with it one
    // core, exists at a time.
    World world(1400);
    before = world.Save(SF_Versioning | SF_ObjectSizes);
  }
  {
    World world(1401);
    world.hero->m_Level = 13;
    world.world->AddChild(*new cl_CoreNode("Harbour"));
    after = world.Save(SF_Versioning | SF_ObjectSizes);
  }
  TempFile a(before);
  TempFile b(after);
  st_Run const run = Inspect({"diff", a.Path(), b.Path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("~ node World property Year: int 1400 -> int 1401\n"));
  // The member of a game class is compared as bytes, since its type is not known: level 12 is 0c
  // 00 00 00 and 13 is 0d 00 00 00. The new node is reported twice, as an added node and in the
  // children of its parent.
  EXPECT_THAT(run.out, HasSubstr("~ node World\\Town\\Wren tHero::m_Level: 4 bytes: 0c 00 00 00 "
                                 "-> 4 bytes: 0d 00 00 00\n"));
  EXPECT_THAT(run.out, HasSubstr("+ node World\\Harbour\n"));
  EXPECT_THAT(run.out, HasSubstr("~ node World children: [World\\Town] -> [World\\Town, "
                                 "World\\Harbour]\n"));
}

// ---------------------------------------------------------------------------
// graph

TEST(SaveInspectorGraph, DotNamesNodesByPathAndDrawsChildrenAndLinks) {
  World world;
  TempFile file(world.Save(SF_Versioning | SF_ObjectSizes));
  st_Run const run = Inspect({"graph", file.Path(), "--dot"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("digraph save {\n"));
  EXPECT_THAT(run.out, HasSubstr("[label=\"World\\\\Town\\\\Wren\"]"));
  EXPECT_THAT(run.out, Not(HasSubstr("cl_PropertyID")));
  // A subtree to a depth: the hero's link back up is drawn, not followed.
  st_Run const sub = Inspect({"graph", file.Path(), "--root", "\\World\\Town", "--depth", "1"});
  EXPECT_EQ(sub.out.substr(0, sub.out.find('\n')),
            "#" + sub.out.substr(1, sub.out.find(' ') - 1) + " cl_CoreNode World\\Town");
  EXPECT_THAT(sub.out, HasSubstr("  child -> World\\Town\\Wren\n"));
  EXPECT_THAT(sub.out, HasSubstr("tHero World\\Town\\Wren (not expanded)\n"));
  st_Run const missing = Inspect({"graph", file.Path(), "--root", "Nowhere"});
  EXPECT_EQ(missing.status, 2);
}

// Every node of a chain is named by its path, and every edge by the path of
// where it leads: cut to its last part, a path costs the same at any depth,
// so the output grows with the chain, not with its square.
TEST(SaveInspectorGraph, TheOutputOfADeepChainGrowsWithItsLength) {
  constexpr std::size_t kNodes = 3000;
  TempFile file(::orvan::test::NodeChain(kNodes));
  // A line names a node or an edge: a path, and a little more.
  constexpr std::size_t kLine = save::cl_SaveView::kMaxPathBytes + 40;
  // The output is large: what it should hold is looked up, not printed.
  auto const holds = [](std::string const& out, std::string const& part) {
    return out.find(part) != std::string::npos;
  };
  for (bool dot : {false, true}) {
    std::vector<std::string> args = {"graph", file.Path()};
    if (dot) args.push_back("--dot");
    st_Run const run = Inspect(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Each node has a line of its own and at most one edge to its child, hence twice the node
    // count. Uncut, the path of the deepest node alone would take 2 + 27 + 360 + 4500 + 12000 =
    // 16889 bytes, and the total would grow with the square of the length.
    EXPECT_LT(run.out.size(), 2 * kNodes * kLine) << (dot ? "dot" : "listing");
    // The deepest node, by the end of its path (DOT doubles backslashes).
    EXPECT_TRUE(holds(run.out, dot ? "\\\\n2998\\\\n2999\"]" : "\\n2998\\n2999\n"));
    EXPECT_TRUE(holds(run.out, dot ? "[label=\"...\\\\" : " cl_CoreNode ...\\"));
  }
  // The whole path still finds a node whose label is cut.
  std::string path = "n0";
  // Gives 2 + 9 * 3 + 90 * 4 + 5 = 394 bytes. The ASSERT after it makes sure that this is longer
  // than a label may be, as the test would otherwise prove nothing about cut ones.
  for (int i = 1; i <= 100; ++i) path += "\\n" + std::to_string(i);
  ASSERT_GT(path.size(), save::cl_SaveView::kMaxPathBytes);
  st_Run const sub = Inspect({"graph", file.Path(), "--root", path, "--depth", "1"});
  EXPECT_EQ(sub.status, 0) << sub.err;
  // The chain's nodes are named from n0 but their IDs start at 1, so n100 is object 101.
  EXPECT_EQ(sub.out.substr(0, sub.out.find(' ')), "#101");
  EXPECT_THAT(sub.out, HasSubstr("\\n100\n  child -> ...\\"));
  EXPECT_THAT(sub.out, HasSubstr("\\n100\\n101 (not expanded)\n"));
}

TEST(SaveInspectorGraph, GraphvizAcceptsTheDot) {
  // Asks the shell for the program, so the test is skipped, not failed, on a machine without it.
  if (std::system("command -v dot > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "graphviz is not installed";
  for (char const* name : {"world_default.sav", "world_compressed.sav", "world_class_ids.sav"}) {
    for (bool all : {false, true}) {
      std::vector<std::string> args = {"graph", Golden(name), "--dot"};
      if (all) args.push_back("--all");
      st_Run const run = Inspect(args);
      ASSERT_EQ(run.status, 0);
      Bytes const text(run.out.begin(), run.out.end());
      // Has to live until the command has finished, as its destructor removes the file that dot
      // reads.
      TempFile dotFile(text);
      std::string const command = "dot -Tsvg " + dotFile.Path() + " -o /dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// The command line

TEST(SaveInspectorCommandLine, UsageErrorsExitWithTwo) {
  // Each case has one thing wrong. The files called x and a need not exist, because the command,
  // the option or the number of files is already at fault, while the case with the bad number
  // names a real save so that nothing else can be blamed.
  struct st_Case {
    std::vector<std::string> args;
    char const* message;
  };
  std::vector<st_Case> const cases = {
      {{}, "usage: orvan-save COMMAND"},
      {{"explode", "x"}, "unknown command 'explode'"},
      {{"dump", "--colour", "x"}, "unknown option '--colour'"},
      {{"dump"}, "expects one FILE"},
      {{"diff", "a"}, "expects two files"},
      {{"dump", "--bytes", "many", Golden("world_default.sav")}, "--bytes takes a whole number"},
      {{"info", "/nonexistent/save.sav"}, "/nonexistent/save.sav: cannot open the file"},
      {{"verify", "/nonexistent/save.sav"}, "cannot open the file"},
  };
  for (st_Case const& c : cases) {
    st_Run const run = Inspect(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

TEST(SaveInspectorCommandLine, EveryCommandHasHelp) {
  for (char const* command : {"info", "dump", "verify", "diff", "stats", "graph"}) {
    st_Run const run = Inspect({command, "--help"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 can match only at the start, so this checks that the help begins with
    // the usage line of that very command.
    EXPECT_EQ(run.out.rfind(std::string("usage: orvan-save ") + command, 0), 0u) << run.out;
  }
  EXPECT_THAT(Inspect({"--help"}).out, HasSubstr("commands:"));
}

TEST(SaveInspectorProgress, ALineOnATerminalThatIsErasedWhenDone) {
  std::ostringstream shown;
  {
    // The block ends the object before the text is read, because the line is erased on
    // destruction. With a delay of 0 both updates are drawn at once, giving 50% for 5 of 10 and
    // then 100%.
    save::cl_Progress progress(shown, true, std::chrono::milliseconds(0));
    progress.Update("reading", 5, 10);
    progress.Update("reading", 10, 10);
  }
  std::string const text = shown.str();
  EXPECT_THAT(text, HasSubstr("\rorvan-save: reading 50% (5 / 10)"));
  EXPECT_THAT(text, HasSubstr("\rorvan-save: reading 100% (10 / 10)"));
  // Erased: the last thing written returns to the start of a blank line.
  EXPECT_EQ(text.back(), '\r');
  std::ostringstream hidden;
  {
    save::cl_Progress progress(hidden, false);
    progress.Update("reading", 5, 10);
  }
  EXPECT_EQ(hidden.str(), "");
  // A step shorter than the moment shows nothing.
  std::ostringstream quick;
  {
    // The delay of an hour stands for any step that ends before the line is due: nothing was
    // drawn, so the destructor has nothing to erase and writes nothing either.
    save::cl_Progress progress(quick, true, std::chrono::hours(1));
    progress.Update("reading", 5, 10);
  }
  EXPECT_EQ(quick.str(), "");
  // Not a terminal: the commands write nothing beyond their messages; on one
  // the line is drawn and erased again.
  EXPECT_EQ(Inspect({"dump", Golden("world_compressed.sav")}).err, "");
  std::string const drawn = Inspect({"dump", Golden("world_compressed.sav")}, true).err;
  EXPECT_THAT(drawn, HasSubstr("\rorvan-save: inflating"));
  EXPECT_THAT(drawn, HasSubstr("\rorvan-save: dumping records"));
  EXPECT_EQ(drawn.back(), '\r');
}

}  // namespace
}  // namespace orvan::kernel::test
