// orvan-save dump: every table and record of a save, as text or as JSON.
#include "Commands.h"
#include "JsonWriter.h"
#include "Progress.h"
#include "SaveView.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvan::save {

namespace {

// Turns a loaded save into a dump in one of two formats from a single set of descriptions. RunDump
// reads the options and opens the save, and WriteDump picks cl_TextDump or cl_JsonDump. For each
// table entry or record a Describe function fills the shared m_Scratch with named fields, and the
// dump class writes them at once. That order matters: the next Describe call overwrites the same
// cl_Description, so a description must be fully written before another is started. Fields hold
// pointers to decoded values and stream bytes, so those must also outlive the write.
char const* TypeName(st_Value::en_Type type) {
  switch (type) {
    case st_Value::en_Type::Int:
      return "int";
    case st_Value::en_Type::Float:
      return "float";
    case st_Value::en_Type::Bool:
      return "bool";
    case st_Value::en_Type::Text:
      return "text";
    case st_Value::en_Type::Unicode:
      return "unicode";
    case st_Value::en_Type::Bytes:
      return "bytes";
    case st_Value::en_Type::Link:
      return "link";
    case st_Value::en_Type::List:
      return "list";
    case st_Value::en_Type::Struct:
      return "struct";
  }
  return "bytes";
}

// Readings of raw member bytes that the stream cannot confirm but a reader
// usually wants: the number a 4-byte member holds, the text a framed one.
std::string BytesHint(st_SaveFile const& save, st_Value const& value) {
  // A value whose range runs past the end of the stream gets no hint, so the reads below stay
  // within the stream data.
  if (value.type != st_Value::en_Type::Bytes || value.position + value.size > save.StreamSize())
    return {};
  std::uint8_t const* at = save.StreamData() + value.position;
  // Four bytes are read as a number before the framed-text test, so a frame of length 0, which is
  // also four bytes, shows as "int 0".
  if (value.size == 4) {
    std::int32_t v = 0;
    // Assembled low byte first, so the result does not depend on the host's byte order: 05 00 00
    // 00 gives 5.
    std::uint32_t bits =
        at[0] | (unsigned{at[1]} << 8) | (unsigned{at[2]} << 16) | (unsigned{at[3]} << 24);
    // Copies the bits unchanged, so FF FF FF FF becomes -1.
    std::memcpy(&v, &bits, 4);
    // A smart-pointer member stores an object ID.
    if (v != 0 && save.FindObject(v) >= 0)
      return "int " + std::to_string(v) + ", or a link to #" + std::to_string(v);
    return "int " + std::to_string(v);
  }
  if (value.size == 1) return "byte " + std::to_string(at[0]);
  // Size 4 has already returned, so at least one byte follows the length here.
  if (value.size >= 4) {
    std::uint32_t const length =
        at[0] | (unsigned{at[1]} << 8) | (unsigned{at[2]} << 16) | (unsigned{at[3]} << 24);
    // The length must account for exactly the rest of the member. Nine bytes 05 00 00 00 48 65 6C
    // 6C 6F hold length 5 and 9 - 4 = 5, so the hint is the text Hello; any other length gives no
    // hint.
    if (length == value.size - 4) {
      return "text " +
             QuoteText(std::string(reinterpret_cast<char const*>(at + 4), value.size - 4));
    }
  }
  return {};
}

// The link to a holder's own property map: both dumps list the map's
// entries with the record that holds it.
bool IsOwnMap(st_Value const& field) {
  // The type is tested as well as the name because callers go on to use the field's integer as the
  // ID of a map.
  return field.name == "m_spOwnMap" && field.type == st_Value::en_Type::Link;
}

// The class an object of the collection names, as its record would.
std::string ObjectClassName(st_SaveFile const& save, st_Object const& object) {
  // RecordClassName takes a record, so a temporary one carries the object's two class fields.
  st_Record probe;
  probe.classID = object.classID;
  probe.classIndex = object.classIndex;
  return save.RecordClassName(probe);
}

// Calls `write(index)` for every record, with the progress line.
template <class Write>
void EachRecord(st_SaveFile const& save, cl_Progress& progress, Write const& write) {
  for (std::size_t i = 0; i < save.records.size(); ++i) {
    // The mask is zero at indexes 0, 4096, 8192 and so on, so progress is updated once per 4096
    // records and not for each one.
    if ((i & 0xFFF) == 0) progress.Update("dumping records", i, save.records.size());
    write(i);
  }
  progress.Done();
}

// Why a record is shown raw, where the decoder could say: null otherwise.
std::string const* RawProblem(st_Decoded const& decoded) {
  // The pointer leads into `decoded` and is valid only as long as that object is.
  return decoded.how == en_Decoding::Raw && !decoded.problem.empty() ? &decoded.problem : nullptr;
}

// ---------------------------------------------------------------------------
// The description of each record, which both dumps write

// One field of a record: its name (the JSON key), its value, and how the text
// dump shows it. A record is described once, as its fields in the JSON
// order; the JSON dump writes every field it shows under its name, the text
// dump the text of every field it shows, in the order of the record's line.
struct st_Field {
  // The kind decides which of the payload members below is read; the others stay at their reset
  // values. Piece is layout for the text dump and has no JSON counterpart.
  enum class en_Kind : std::uint8_t { Int, UInt, Bool, String, Names, Bytes, Value, Piece };

  char const* name = "";
  en_Kind kind = en_Kind::Piece;
  std::int64_t integer = 0;            ///< Int, Bool
  std::uint64_t unsignedInteger = 0;   ///< UInt
  std::string text;                    ///< String
  std::vector<std::string> names;      ///< Names
  std::uint8_t const* data = nullptr;  ///< Bytes: `size` bytes from `data + position`
  std::size_t position = 0;
  std::size_t size = 0;
  st_Value const* value = nullptr;  ///< Value
  /// JSON writes null in place of the value (an optional field not present).
  bool null = false;
  /// The text dump writes `before`, the value and `after`, or `shown` alone.
  bool inText = false;
  // When set, the text dump writes `shown` and leaves the typed value alone, while JSON still
  // writes the typed value.
  bool hasShown = false;
  std::string before;
  std::string after;
  std::string shown;

  /// Shown in the text, between `first` and `last`, when `when`.
  st_Field& Text(std::string_view first = {}, std::string_view last = {}, bool when = true) {
    // hasShown is left as it is, so a ShownAs after Text replaces the text form, but a Text after
    // ShownAs does not bring the value back. The Describe functions therefore set the normal form
    // first and override it afterwards.
    inText = when;
    before.assign(first);
    after.assign(last);
    return *this;
  }
  /// Shown in the text as `replacement` alone, when `when`.
  st_Field& ShownAs(std::string_view replacement, bool when = true) {
    // `when` replaces any earlier choice: passing false hides the field from the text even if Text
    // had shown it before.
    inText = when;
    hasShown = true;
    before.clear();
    after.clear();
    shown.assign(replacement);
    return *this;
  }
  /// As a new field, keeping the storage of the texts.
  void Reset() {
    // Name and kind are not cleared here because Add sets both right after the call. A new member
    // of st_Field must be reset here too, or it would carry over from an earlier record.
    integer = 0;
    unsignedInteger = 0;
    text.clear();
    names.clear();
    data = nullptr;
    position = 0;
    size = 0;
    value = nullptr;
    null = false;
    inText = false;
    hasShown = false;
    before.clear();
    after.clear();
    shown.clear();
  }
  /// JSON writes null unless `present`.
  st_Field& NullUnless(bool present) {
    // Only the JSON dump looks at this flag. Whether the text dump shows the field is decided
    // separately by the `when` of Text or ShownAs.
    null = !present;
    return *this;
  }
};

// A record's fields, and the order in which the text dump shows them when it
// differs from the JSON order (a list of field names; empty: the same order).
// One description is filled again for every record of a run: its fields keep
// the storage of their texts, so that describing a million records does not
// allocate and free a million times over.
class cl_Description {
 public:
  /// Empties the description for the next record.
  void Start() {
    // Only the count goes back to zero; the st_Field objects stay in the vector with their string
    // buffers for Add to hand out again.
    m_Count = 0;
    // Without this, a description that sets no order of its own would inherit the one of the
    // description before it, and fields with names not on that list would vanish from the text.
    textOrder = {};
  }
  // Limited to m_Count, since the vector may hold more fields left over from a longer description.
  std::span<st_Field const> Fields() const { return {m_Fields.data(), m_Count}; }
  /// The field added last.
  st_Field& Last() { return m_Fields[m_Count - 1]; }

  // Does not own the list. The Describe functions point it at static arrays, which are still there
  // when the description is written after they return.
  std::span<char const* const> textOrder;

  // Reuses the next stored field and grows the vector only when a description is longer than any
  // before it. Growing can move the fields, so a returned reference is good only until the next
  // Add; callers finish chaining Text, ShownAs and NullUnless first.
  st_Field& Add(char const* name, st_Field::en_Kind kind) {
    if (m_Count == m_Fields.size()) m_Fields.emplace_back();
    st_Field& field = m_Fields[m_Count++];
    field.Reset();
    field.name = name;
    field.kind = kind;
    return field;
  }
  st_Field& Int(char const* name, std::int64_t value) {
    st_Field& field = Add(name, st_Field::en_Kind::Int);
    field.integer = value;
    return field;
  }
  st_Field& UInt(char const* name, std::uint64_t value) {
    st_Field& field = Add(name, st_Field::en_Kind::UInt);
    field.unsignedInteger = value;
    return field;
  }
  st_Field& Bool(char const* name, bool value) {
    st_Field& field = Add(name, st_Field::en_Kind::Bool);
    field.integer = value ? 1 : 0;
    return field;
  }
  st_Field& String(char const* name, std::string_view value) {
    st_Field& field = Add(name, st_Field::en_Kind::String);
    field.text.assign(value);
    return field;
  }
  st_Field& Names(char const* name, std::vector<std::string> value) {
    st_Field& field = Add(name, st_Field::en_Kind::Names);
    field.names = std::move(value);
    return field;
  }
  // Keeps the pointer without copying the bytes, so `data` must stay valid until the description
  // is written. `position` is kept apart from `data` because JSON also reports it as the offset.
  st_Field& Bytes(char const* name, std::uint8_t const* data, std::size_t position,
                  std::size_t size) {
    st_Field& field = Add(name, st_Field::en_Kind::Bytes);
    field.data = data;
    field.position = position;
    field.size = size;
    return field;
  }
  // Stores the address of `value`, so it must not be given a temporary.
  st_Field& Value(char const* name, st_Value const& value) {
    st_Field& field = Add(name, st_Field::en_Kind::Value);
    field.value = &value;
    return field;
  }
  /// Text that only the text dump shows (an indent, a line's end); JSON
  /// leaves it out.
  void Piece(char const* name, std::string_view text) {
    Add(name, st_Field::en_Kind::Piece).ShownAs(text);
  }

 private:
  std::vector<st_Field> m_Fields;
  std::size_t m_Count = 0;
};

// Always gives eight digits, so 26 becomes 0x0000001A. That is ten characters and the terminator,
// which fits the 16-byte buffer.
std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

cl_Description const& DescribeFile(cl_Description& d, st_SaveFile const& save) {
  d.Start();
  // Has no Text call, so it appears in JSON only.
  d.String("schema", "orvan-save-dump/1");
  d.String("file", save.path).Text("file: ");
  d.UInt("file_size", save.file.size()).Text(" (", " bytes)\n");
  return d;
}

cl_Description const& DescribeHeader(cl_Description& d, st_SaveFile const& save) {
  d.Start();
  bool const header = save.hasHeader;
  // The text mentions this field only when there is no header; otherwise the flags line below
  // shows that one exists.
  d.Bool("present", header).ShownAs("header: none (legacy layout)\n", !header);
  // Leaves the line open: the flag names that follow close it with ")" and the newline. Both use
  // the same condition, so that neither half appears alone.
  d.UInt("flags", save.flags).ShownAs("header flags: " + Hex32(save.flags), header);
  d.Names("flag_names", HeaderFlagNames(save.flags)).Text(" (", ")\n", header);
  // The text line has no condition, so a save without a format version prints 0 there while JSON
  // writes null.
  d.Int("format_version", save.hasFormatVersion ? save.formatVersion : 0)
      .Text("format version: ", "\n")
      .NullUnless(save.hasFormatVersion);
  d.Int("end_position", save.endPosition)
      .Text("end position: ", "\n", save.hasEndPosition)
      .NullUnless(save.hasEndPosition);
  d.Bytes("metadata", save.file.data(), save.metaDataPosition, save.metaDataSize)
      .Text("metadata: " + std::to_string(save.metaDataSize) + " bytes: ", "\n", save.hasMetaData)
      .NullUnless(save.hasMetaData);
  bool const zlib = save.compressed;
  d.UInt("body_offset", save.bodyPosition).Text("at offset ");
  d.Bool("compressed", zlib).ShownAs(zlib ? "body: zlib, " : "body: plain, ");
  d.UInt("compressed_size", zlib ? save.compressedSize : 0).Text("", " bytes ", zlib);
  // For a plain body the size is what remains of the file after the body offset; for a zlib body
  // it is the inflated size.
  d.UInt("body_size", zlib ? save.inflated.size() : save.file.size() - save.bodyPosition)
      .Text(", ", " bytes inflated (positions below count in the inflated body)\n");
  // A plain body has no second size to show, so the last field only ends the line: "body: plain,
  // at offset 64". A zlib body gives "body: zlib, 1200 bytes at offset 64, 5000 bytes inflated"
  // and the note on positions.
  if (!zlib) d.Last().ShownAs("\n");
  // Moves the compression and the compressed size ahead of the offset, so that the pieces read as
  // one sentence. The list must name each field the text should show, since a name left out is not
  // written.
  static constexpr char const* kTextOrder[] = {
      "present",  "flags",      "flag_names",      "format_version", "end_position",
      "metadata", "compressed", "compressed_size", "body_offset",    "body_size"};
  d.textOrder = kTextOrder;
  return d;
}

cl_Description const& DescribeClass(cl_Description& d, st_Class const& entry) {
  d.Start();
  bool const named = !entry.name.empty();
  d.Int("id", entry.id).Text("  [", "] ");
  // JSON writes null only for an entry given by registration ID that has no name; an entry with
  // neither gets an empty string.
  d.String("name", entry.name).Text().NullUnless(named || !entry.byRegistrationID);
  // Here the text stands in for the name, as in "[5] registration ID 12: (not a library class)".
  if (!named && entry.byRegistrationID) d.Last().ShownAs("(not a library class)");
  d.Int("registration_id", entry.registrationID)
      .Text("registration ID ", ": ", entry.byRegistrationID)
      .NullUnless(entry.byRegistrationID);
  bool const known = named && IsKnownClass(entry.name);
  // The remark is limited to named classes because an unnamed entry may already carry it in place
  // of its name.
  d.Bool("known", known).ShownAs(" (not a library class)", named && !known);
  d.UInt("offset", entry.position);
  d.Piece("end", "\n");
  static constexpr char const* kTextOrder[] = {"id", "registration_id", "name", "known", "end"};
  d.textOrder = kTextOrder;
  return d;
}

cl_Description const& DescribeMember(cl_Description& d, st_Member const& member) {
  d.Start();
  d.String("name", member.name).Text("    ", " ");
  d.Int("size", member.size).Text("", " bytes\n");
  // A size of -1 marks a member of varying length. The text says so in words, while JSON keeps the
  // -1.
  if (member.size == -1) d.Last().ShownAs("varying (framed by its length)\n");
  return d;
}

// A versioning entry without its member list, which follows it.
cl_Description const& DescribeVersion(cl_Description& d, st_VersionEntry const& entry) {
  d.Start();
  d.String("name", entry.name).Text("  ");
  d.Int("version", entry.version).Text(" version ");
  // The text shows the second version only where it differs from the first, as in "version 3
  // (stored again as 4)"; JSON always has both.
  d.Int("trailing_version", entry.trailingVersion)
      .Text(" (stored again as ", ")", entry.trailingVersion != entry.version);
  std::size_t const members = entry.members.size();
  // Shares its name with the JSON array of members without a clash, because the JSON dump skips
  // pieces and writes that key itself.
  d.Piece("members",
          ", " + std::to_string(members) + (members == 1 ? " member" : " members") + '\n');
  return d;
}

cl_Description const& DescribeObject(cl_Description& d, st_SaveFile const& save,
                                     st_Object const& object) {
  d.Start();
  d.Int("id", object.id).Text("  #", " ");
  d.Int("class_id", object.classID);
  d.String("class", ObjectClassName(save, object)).Text("", "\n");
  return d;
}

// A record's line, before its fields.
cl_Description const& DescribeRecord(cl_Description& d, st_SaveFile const& save, std::size_t index,
                                     st_Decoded const& decoded) {
  st_Record const& record = save.records[index];
  d.Start();
  d.UInt("index", index).Text("  record ", ": ");
  d.Int("id", record.id).Text("#", " ");
  d.String("class", save.RecordClassName(record)).Text("", ", ");
  d.UInt("offset", record.position).ShownAs(save.PositionText(record.position) + ", ");
  d.UInt("data_offset", record.dataPosition);
  d.UInt("size", record.size).Text("", " bytes, ");
  d.String("decoding", DecodingName(decoded.how)).Text();
  bool const guessed = decoded.how == en_Decoding::Inferred || decoded.how == en_Decoding::Partial;
  // The text names the layout only for inferred and partial decodings, where it was guessed. JSON
  // has it for every decoding but Raw, for which it is null.
  d.String("layout", decoded.layout)
      .Text(" (", ")", guessed)
      .NullUnless(decoded.how != en_Decoding::Raw);
  d.Piece("end", "\n");
  return d;
}

// One decoded field of a record; JSON lists those of a class's automatic
// members (the fields with an owner) as these.
cl_Description const& DescribeField(cl_Description& d, st_SaveFile const& save,
                                    st_Value const& field) {
  d.Start();
  d.Piece("indent", "    ");
  // A field without an owner gets neither the class nor the "::" in the text.
  d.String("class", field.owner).Text("", "::", !field.owner.empty());
  d.String("name", field.name).Text();
  d.String("type", TypeName(field.type));
  d.Value("value", field).Text(" = ");
  std::string const hint = BytesHint(save, field);
  // An empty hint adds an empty piece, so no stray parentheses appear.
  d.Piece("hint", hint.empty() ? hint : " (" + hint + ')');
  d.Piece("end", "\n");
  return d;
}

// What follows a record's fields.
cl_Description const& DescribeRecordEnd(cl_Description& d, st_SaveFile const& save,
                                        st_Decoded const& decoded) {
  d.Start();
  bool const raw = decoded.rawSize > 0;
  // With no raw bytes JSON writes null, and the position and size are not used.
  d.Bytes("raw", save.StreamData(), decoded.rawPosition, decoded.rawSize)
      .Text("    raw " + std::to_string(decoded.rawSize) + " bytes: ", "\n", raw)
      .NullUnless(raw);
  std::string const* problem = RawProblem(decoded);
  d.String("problem", problem ? *problem : std::string())
      .Text("    (not decoded: ", ")\n", problem != nullptr)
      .NullUnless(problem != nullptr);
  return d;
}

cl_Description const& DescribeProperty(cl_Description& d, st_Property const& property) {
  d.Start();
  d.Piece("indent", "      ");
  d.String("name", property.name).Text().NullUnless(property.named);
  // Replaces the empty name in the text; JSON has null there.
  if (!property.named) d.Last().ShownAs("(unnamed)");
  d.Int("code", property.code).Text(", code ");
  d.String("type", property.type).Text(" (");
  d.Int("identifier", property.identifier);
  bool const object = property.object != 0;
  d.Int("object", property.object).Text(" #", "", object).NullUnless(object);
  d.String("object_class", property.objectClass).Text(", ", "", object).NullUnless(object);
  // The prefix closes the parenthesis opened before the type, which is why the variant without a
  // value below must also start with ")".
  d.Value("value", property.value).Text(") = ").NullUnless(property.hasValue);
  if (!property.hasValue) d.Last().ShownAs(") = ?");
  d.Piece("end", "\n");
  // Gives lines such as "Name (Type, code 5, Class #12) = value". The identifier is not listed and
  // appears in JSON only.
  static constexpr char const* kTextOrder[] = {"indent",       "name",   "type",  "code",
                                               "object_class", "object", "value", "end"};
  d.textOrder = kTextOrder;
  return d;
}

// ---------------------------------------------------------------------------
// Text

// What both dumps hold for one run.
class cl_Dump {
 protected:
  // Holds references to the view and its save, so both must outlive the dump object.
  cl_Dump(cl_SaveView& view, st_Context& context, std::size_t maxBytes)
      : m_View(view),
        m_Save(view.Save()),
        m_MaxBytes(maxBytes),
        m_Progress(context.err, context.progress, context.progressDelay) {}

  cl_SaveView& m_View;
  st_SaveFile const& m_Save;
  std::size_t m_MaxBytes;
  cl_Progress m_Progress;
  /// Filled for one record after another.
  cl_Description m_Scratch;
};

class cl_TextDump : cl_Dump {
 public:
  cl_TextDump(cl_SaveView& view, st_Context& context, std::size_t maxBytes)
      : cl_Dump(view, context, maxBytes), m_Out(context.out) {}

  void Run() {
    Write(DescribeFile(m_Scratch, m_Save));
    Write(DescribeHeader(m_Scratch, m_Save));
    m_Out << "class table: " << m_Save.classes.size() << '\n';
    for (st_Class const& entry : m_Save.classes) Write(DescribeClass(m_Scratch, entry));
    Versioning();
    if (!m_Save.FormatZero()) {
      m_Out << "object collection: " << m_Save.objects.size() << '\n';
      for (st_Object const& object : m_Save.objects)
        Write(DescribeObject(m_Scratch, m_Save, object));
    }
    m_Out << "records: " << m_Save.records.size() << '\n';
    EachRecord(m_Save, m_Progress, [this](std::size_t i) { Record(i); });
    TopLevel();
  }

 private:
  // Looks only at the text settings of a field. `before` and `after` are empty when `shown` is
  // used, because ShownAs clears them.
  void Write(st_Field const& field) {
    if (!field.inText) return;
    m_Out << field.before;
    if (field.hasShown) {
      m_Out << field.shown;
    } else {
      switch (field.kind) {
        case st_Field::en_Kind::Int:
        case st_Field::en_Kind::Bool:
          m_Out << field.integer;
          break;
        case st_Field::en_Kind::UInt:
          m_Out << field.unsignedInteger;
          break;
        case st_Field::en_Kind::String:
        case st_Field::en_Kind::Piece:
          m_Out << field.text;
          break;
        case st_Field::en_Kind::Names: {
          char const* separator = "";
          for (std::string const& name : field.names) {
            m_Out << separator << name;
            separator = " ";
          }
          break;
        }
        case st_Field::en_Kind::Bytes:
          m_Out << HexText(field.data + field.position, field.size, m_MaxBytes);
          break;
        case st_Field::en_Kind::Value:
          WriteValueText(m_Out, m_Save, *field.value, m_MaxBytes);
          break;
      }
    }
    m_Out << field.after;
  }

  void Write(cl_Description const& description) {
    if (description.textOrder.empty()) {
      for (st_Field const& field : description.Fields()) Write(field);
      return;
    }
    // Goes through the list of names and searches the fields for each. The scan is quadratic, but
    // a description has about ten fields at most.
    for (char const* name : description.textOrder) {
      for (st_Field const& field : description.Fields()) {
        if (std::strcmp(field.name, name) == 0) Write(field);
      }
    }
  }

  void Versioning() {
    // A save without the table prints "none", which differs from a table with 0 entries; JSON
    // makes the same distinction with null and an empty array.
    if (!m_Save.Versioning()) {
      m_Out << "versioning table: none\n";
      return;
    }
    m_Out << "versioning table: " << m_Save.versioning.size() << '\n';
    for (st_VersionEntry const& entry : m_Save.versioning) {
      Write(DescribeVersion(m_Scratch, entry));
      for (st_Member const& member : entry.members) Write(DescribeMember(m_Scratch, member));
    }
  }

  void Record(std::size_t index) {
    // Kept for the whole function because the descriptions written below point to its fields.
    st_Decoded const decoded = m_View.Decoder().Decode(m_Save.records[index]);
    Write(DescribeRecord(m_Scratch, m_Save, index, decoded));
    for (st_Value const& field : decoded.fields) {
      Write(DescribeField(m_Scratch, m_Save, field));
      // The map's properties come directly below the link that leads to them, and a link of 0 has
      // none. The field's own line is already written, so Properties may refill m_Scratch.
      if (IsOwnMap(field) && field.integer) Properties(static_cast<std::int32_t>(field.integer));
    }
    Write(DescribeRecordEnd(m_Scratch, m_Save, decoded));
  }

  void Properties(std::int32_t map) {
    bool first = true;
    m_View.Properties(map, [&](st_Property const& property) {
      // The heading waits for the first property, so an empty map prints nothing.
      if (first) m_Out << "    properties:\n";
      first = false;
      Write(DescribeProperty(m_Scratch, property));
    });
  }

  void TopLevel() {
    if (!m_Save.topLevelRead) {
      m_Out << "top level: not reached\n";
      return;
    }
    m_Out << "top level: " << m_Save.topLevel.size() << '\n';
    for (std::int32_t id : m_Save.topLevel) {
      // ID 0 stands for a null entry and gets no label. JSON writes the same entry as the number
      // 0.
      m_Out << "  " << (id ? "#" + std::to_string(id) : std::string("null"));
      if (id) m_Out << ' ' << m_View.Label(id);
      m_Out << '\n';
    }
  }

  std::ostream& m_Out;
};

// ---------------------------------------------------------------------------
// JSON

class cl_JsonDump : cl_Dump {
 public:
  cl_JsonDump(cl_SaveView& view, st_Context& context, std::size_t maxBytes)
      : cl_Dump(view, context, maxBytes), m_Json(context.out) {}

  // The file's fields go straight into the root object, so Fields is called there, while Object
  // adds braces for each nested description.
  void Run() {
    m_Json.BeginObject();
    Fields(DescribeFile(m_Scratch, m_Save));
    m_Json.Key("header");
    Object(DescribeHeader(m_Scratch, m_Save));
    m_Json.Key("classes");
    m_Json.BeginArray();
    for (st_Class const& entry : m_Save.classes) Object(DescribeClass(m_Scratch, entry));
    m_Json.EndArray();
    Versioning();
    Collection();
    Records();
    Optional("top_level", m_Save.topLevelRead, [&] {
      m_Json.BeginArray();
      for (std::int32_t id : m_Save.topLevel) m_Json.Int(id);
      m_Json.EndArray();
    });
    Problems("problems", m_Save.problems);
    Problems("notes", m_Save.notes);
    Optional("stopped", m_Save.stopped, [&] { Problem(m_Save.stop); });
    m_Json.Key("complete");
    // True only if the save was read completely and reported no problems; notes do not affect it.
    m_Json.Bool(m_Save.complete && m_Save.problems.empty());
    m_Json.EndObject();
    m_Json.Finish();
  }

 private:
  // The value `write` writes under `key` when it is `present`, else null.
  template <class Write>
  void Optional(char const* key, bool present, Write const& write) {
    m_Json.Key(key);
    if (present) {
      write();
    } else {
      m_Json.Null();
    }
  }

  void Bytes(std::uint8_t const* data, std::size_t position, std::size_t size) {
    m_Json.BeginObject();
    m_Json.Key("offset");
    m_Json.UInt(position);
    m_Json.Key("size");
    m_Json.UInt(size);
    m_Json.Key("hex");
    // A limit of 0 means all bytes. With a limit of 64, a value of 100 bytes gives 64 bytes of
    // hex, "size" 100 and "truncated" true, so a reader can tell that the hex is cut.
    std::size_t const shown = m_MaxBytes == 0 || size < m_MaxBytes ? size : m_MaxBytes;
    m_Json.Hex(data + position, shown);
    m_Json.Key("truncated");
    m_Json.Bool(shown < size);
    m_Json.EndObject();
  }

  void Write(st_Field const& field) {
    // Tested before the kind, so that a field marked null never has its payload read.
    if (field.null) {
      m_Json.Null();
      return;
    }
    switch (field.kind) {
      case st_Field::en_Kind::Int:
        m_Json.Int(field.integer);
        return;
      case st_Field::en_Kind::UInt:
        m_Json.UInt(field.unsignedInteger);
        return;
      case st_Field::en_Kind::Bool:
        m_Json.Bool(field.integer != 0);
        return;
      case st_Field::en_Kind::String:
        m_Json.String(field.text);
        return;
      case st_Field::en_Kind::Names:
        m_Json.BeginArray();
        for (std::string const& name : field.names) m_Json.String(name);
        m_Json.EndArray();
        return;
      case st_Field::en_Kind::Bytes:
        Bytes(field.data, field.position, field.size);
        return;
      case st_Field::en_Kind::Value:
        Value(*field.value);
        return;
      // Fields filters pieces out before calling Write; the case keeps the switch complete.
      case st_Field::en_Kind::Piece:
        m_Json.Null();
        return;
    }
  }

  // Writes keys into an object that the caller has already opened, which lets callers add further
  // keys beside them.
  void Fields(cl_Description const& description) {
    for (st_Field const& field : description.Fields()) {
      if (field.kind == st_Field::en_Kind::Piece) continue;
      m_Json.Key(field.name);
      Write(field);
    }
  }

  void Object(cl_Description const& description) {
    m_Json.BeginObject();
    Fields(description);
    m_Json.EndObject();
  }

  void Versioning() {
    m_Json.Key("versioning");
    if (!m_Save.Versioning()) {
      m_Json.Null();
      return;
    }
    m_Json.BeginArray();
    for (st_VersionEntry const& entry : m_Save.versioning) {
      m_Json.BeginObject();
      // Uses Fields inside an object opened by hand, so that "members" can follow in the same
      // object. The entry is written out before its members reuse m_Scratch.
      Fields(DescribeVersion(m_Scratch, entry));
      m_Json.Key("members");
      m_Json.BeginArray();
      for (st_Member const& member : entry.members) Object(DescribeMember(m_Scratch, member));
      m_Json.EndArray();
      m_Json.EndObject();
    }
    m_Json.EndArray();
  }

  void Collection() {
    m_Json.Key("objects");
    if (m_Save.FormatZero()) {
      m_Json.Null();
      return;
    }
    m_Json.BeginArray();
    for (st_Object const& object : m_Save.objects)
      Object(DescribeObject(m_Scratch, m_Save, object));
    m_Json.EndArray();
  }

  // Calls itself for the items of lists and structs, so nesting in the save becomes the same
  // nesting in JSON. Links are written as plain ID numbers.
  void Value(st_Value const& value) {
    switch (value.type) {
      case st_Value::en_Type::Int:
      case st_Value::en_Type::Link:
        m_Json.Int(value.integer);
        return;
      case st_Value::en_Type::Float:
        m_Json.Float(value.number);
        return;
      case st_Value::en_Type::Bool:
        m_Json.Bool(value.integer != 0);
        return;
      case st_Value::en_Type::Text:
        m_Json.String(value.text);
        return;
      case st_Value::en_Type::Unicode:
        m_Json.Unicode(value.unicode);
        return;
      case st_Value::en_Type::Bytes:
        Bytes(m_Save.StreamData(), value.position, value.size);
        return;
      case st_Value::en_Type::List: {
        m_Json.BeginArray();
        cl_Items items(m_Save, value);
        while (st_Value const* item = items.Next()) Value(*item);
        m_Json.EndArray();
        return;
      }
      case st_Value::en_Type::Struct: {
        m_Json.BeginObject();
        cl_Items items(m_Save, value);
        while (st_Value const* item = items.Next()) {
          // Struct items are keyed by their names, whereas list items above are written by
          // position alone.
          m_Json.Key(item->name.c_str());
          Value(*item);
        }
        m_Json.EndObject();
        return;
      }
    }
  }

  void Records() {
    m_Json.Key("records");
    m_Json.BeginArray();
    EachRecord(m_Save, m_Progress, [this](std::size_t i) { Record(i); });
    m_Json.EndArray();
  }

  // The fields of a class's automatic members (those with an owner) are
  // listed as "members", the others by name in "fields".
  void Record(std::size_t index) {
    st_Decoded const decoded = m_View.Decoder().Decode(m_Save.records[index]);
    m_Json.BeginObject();
    Fields(DescribeRecord(m_Scratch, m_Save, index, decoded));
    m_Json.Key("members");
    m_Json.BeginArray();
    // Remembered and not followed at once, because the "members" array is still open and the
    // properties need a key of their own beside it.
    std::int32_t map = 0;
    for (st_Value const& field : decoded.fields) {
      if (field.owner.empty()) continue;
      Object(DescribeField(m_Scratch, m_Save, field));
      if (IsOwnMap(field)) map = static_cast<std::int32_t>(field.integer);
    }
    m_Json.EndArray();
    m_Json.Key("fields");
    m_Json.BeginObject();
    // A second pass over the same fields, since the two groups may be mixed in `decoded` but each
    // must be written as one unbroken JSON container.
    for (st_Value const& field : decoded.fields) {
      if (!field.owner.empty()) continue;
      m_Json.Key(field.name.c_str());
      Value(field);
    }
    m_Json.EndObject();
    // A record without a map has no "properties" key at all, while a map without entries gives an
    // empty array.
    if (map != 0) Properties(map);
    Fields(DescribeRecordEnd(m_Scratch, m_Save, decoded));
    m_Json.EndObject();
  }

  void Properties(std::int32_t map) {
    m_Json.Key("properties");
    m_Json.BeginArray();
    m_View.Properties(
        map, [&](st_Property const& property) { Object(DescribeProperty(m_Scratch, property)); });
    m_Json.EndArray();
  }

  // Fills m_Scratch directly, without a Describe function, because this form of a problem is used
  // by the JSON dump alone.
  void Problem(st_Problem const& problem) {
    cl_Description& d = m_Scratch;
    d.Start();
    d.UInt("offset", problem.position);
    d.Bool("in_file", problem.inFile);
    d.String("message", problem.text);
    Object(d);
  }

  void Problems(char const* key, std::vector<st_Problem> const& problems) {
    m_Json.Key(key);
    m_Json.BeginArray();
    for (st_Problem const& problem : problems) Problem(problem);
    m_Json.EndArray();
  }

  cl_JsonWriter m_Json;
};

}  // namespace

int RunDump(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (int status = 0; !StartCommand(args, {"dump", {"json"}, {"bytes"}}, parsed, status, context))
    return status;
  // The number of bytes shown per value when the option is not given.
  std::size_t maxBytes = 64;
  if (!CountOption(parsed, "dump", "bytes", maxBytes, context)) return kExitUsage;
  // Zero on the command line means no limit. The largest size_t has that effect in the comparisons
  // with a value's size, so nothing is cut.
  if (maxBytes == 0) maxBytes = static_cast<std::size_t>(-1);
  st_SaveFile save;
  // A save that cannot be opened ends with the same exit code as wrong arguments, before anything
  // is dumped.
  if (!OpenForCommand(parsed.files[0], context, save)) return kExitUsage;
  return WriteDump(save, context, maxBytes, parsed.Has("json"));
}

int WriteDump(st_SaveFile const& save, st_Context& context, std::size_t maxBytes, bool json) {
  // Problems are reported first, but they do not stop the dump: what could be read is still
  // written, and only the exit code shows the damage.
  bool const damaged = ReportProblems(save, context);
  // Declared before either dump because both keep a reference to it while they run.
  cl_SaveView view(save);
  if (json) {
    cl_JsonDump(view, context, maxBytes).Run();
  } else {
    cl_TextDump(view, context, maxBytes).Run();
  }
  return damaged ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
