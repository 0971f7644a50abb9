// orvan-save dump: every table and record of a save, as text or as JSON.
#include "Commands.h"
#include "JsonWriter.h"
#include "Progress.h"
#include "SaveView.h"

#include <cstdio>
#include <cstring>

namespace orvan::save {

namespace {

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
  if (value.type != st_Value::en_Type::Bytes || value.position + value.size > save.StreamSize())
    return {};
  std::uint8_t const* at = save.StreamData() + value.position;
  if (value.size == 4) {
    std::int32_t v = 0;
    std::uint32_t bits =
        at[0] | (unsigned{at[1]} << 8) | (unsigned{at[2]} << 16) | (unsigned{at[3]} << 24);
    std::memcpy(&v, &bits, 4);
    // A smart-pointer member stores an object ID.
    if (v != 0 && save.FindObject(v) >= 0)
      return "int " + std::to_string(v) + ", or a link to #" + std::to_string(v);
    return "int " + std::to_string(v);
  }
  if (value.size == 1) return "byte " + std::to_string(at[0]);
  if (value.size >= 4) {
    std::uint32_t const length =
        at[0] | (unsigned{at[1]} << 8) | (unsigned{at[2]} << 16) | (unsigned{at[3]} << 24);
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
  return field.name == "m_spOwnMap" && field.type == st_Value::en_Type::Link;
}

// The class an object of the collection names, as its record would.
std::string ObjectClassName(st_SaveFile const& save, st_Object const& object) {
  st_Record probe;
  probe.classID = object.classID;
  probe.classIndex = object.classIndex;
  return save.RecordClassName(probe);
}

// Calls `write(index)` for every record, with the progress line.
template <class Write>
void EachRecord(st_SaveFile const& save, cl_Progress& progress, Write const& write) {
  for (std::size_t i = 0; i < save.records.size(); ++i) {
    if ((i & 0xFFF) == 0) progress.Update("dumping records", i, save.records.size());
    write(i);
  }
  progress.Done();
}

// Why a record is shown raw, where the decoder could say: null otherwise.
std::string const* RawProblem(st_Decoded const& decoded) {
  return decoded.how == en_Decoding::Raw && !decoded.problem.empty() ? &decoded.problem : nullptr;
}

// ---------------------------------------------------------------------------
// Text

class cl_TextDump {
 public:
  cl_TextDump(cl_SaveView& view, st_Context& context, std::size_t maxBytes)
      : m_View(view),
        m_Save(view.Save()),
        m_Out(context.out),
        m_MaxBytes(maxBytes),
        m_Progress(context.err, context.progress, context.progressDelay) {}

  void Run() {
    Header();
    Classes();
    Versioning();
    Collection();
    Records();
    TopLevel();
  }

 private:
  void Header() {
    m_Out << "file: " << m_Save.path << " (" << m_Save.file.size() << " bytes)\n";
    if (m_Save.hasHeader) {
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%08X", static_cast<unsigned>(m_Save.flags));
      m_Out << "header flags: " << flags;
      char const* separator = " (";
      for (std::string const& name : HeaderFlagNames(m_Save.flags)) {
        m_Out << separator << name;
        separator = " ";
      }
      m_Out << ")\n";
    } else {
      m_Out << "header: none (legacy layout)\n";
    }
    m_Out << "format version: " << (m_Save.hasFormatVersion ? m_Save.formatVersion : 0) << '\n';
    if (m_Save.hasEndPosition) m_Out << "end position: " << m_Save.endPosition << '\n';
    if (m_Save.hasMetaData) {
      m_Out << "metadata: " << m_Save.metaDataSize << " bytes: "
            << HexText(m_Save.file.data() + m_Save.metaDataPosition, m_Save.metaDataSize,
                       m_MaxBytes)
            << '\n';
    }
    if (m_Save.compressed) {
      m_Out << "body: zlib, " << m_Save.compressedSize << " bytes at offset " << m_Save.bodyPosition
            << ", " << m_Save.inflated.size()
            << " bytes inflated (positions below count in the inflated body)\n";
    } else {
      m_Out << "body: plain, at offset " << m_Save.bodyPosition << '\n';
    }
  }

  void Classes() {
    m_Out << "class table: " << m_Save.classes.size() << '\n';
    for (st_Class const& entry : m_Save.classes) {
      m_Out << "  [" << entry.id << "] ";
      if (entry.byRegistrationID) {
        m_Out << "registration ID " << entry.registrationID << ": "
              << (entry.name.empty() ? "(not a library class)" : entry.name);
      } else {
        m_Out << entry.name;
      }
      if (!entry.name.empty() && !IsKnownClass(entry.name)) m_Out << " (not a library class)";
      m_Out << '\n';
    }
  }

  void Versioning() {
    if (!m_Save.Versioning()) {
      m_Out << "versioning table: none\n";
      return;
    }
    m_Out << "versioning table: " << m_Save.versioning.size() << '\n';
    for (st_VersionEntry const& entry : m_Save.versioning) {
      m_Out << "  " << entry.name << " version " << entry.version;
      if (entry.trailingVersion != entry.version)
        m_Out << " (stored again as " << entry.trailingVersion << ")";
      m_Out << ", " << entry.members.size() << (entry.members.size() == 1 ? " member" : " members")
            << '\n';
      for (st_Member const& member : entry.members) {
        m_Out << "    " << member.name << ' ';
        if (member.size == -1) {
          m_Out << "varying (framed by its length)\n";
        } else {
          m_Out << member.size << " bytes\n";
        }
      }
    }
  }

  void Collection() {
    if (m_Save.FormatZero()) return;
    m_Out << "object collection: " << m_Save.objects.size() << '\n';
    for (st_Object const& object : m_Save.objects) {
      m_Out << "  #" << object.id << ' ' << ObjectClassName(m_Save, object) << '\n';
    }
  }

  void Records() {
    m_Out << "records: " << m_Save.records.size() << '\n';
    EachRecord(m_Save, m_Progress, [this](std::size_t i) { Record(i); });
  }

  void Record(std::size_t index) {
    st_Record const& record = m_Save.records[index];
    st_Decoded const decoded = m_View.Decoder().Decode(record);
    m_Out << "  record " << index << ": #" << record.id << ' ' << m_Save.RecordClassName(record)
          << ", " << m_Save.PositionText(record.position) << ", " << record.size << " bytes, "
          << DecodingName(decoded.how);
    if (decoded.how == en_Decoding::Inferred || decoded.how == en_Decoding::Partial)
      m_Out << " (" << decoded.layout << ')';
    m_Out << '\n';
    for (st_Value const& field : decoded.fields) {
      m_Out << "    ";
      if (!field.owner.empty()) m_Out << field.owner << "::";
      m_Out << field.name << " = ";
      WriteValueText(m_Out, m_Save, field, m_MaxBytes);
      std::string const hint = BytesHint(m_Save, field);
      if (!hint.empty()) m_Out << " (" << hint << ')';
      m_Out << '\n';
      if (IsOwnMap(field) && field.integer) Properties(static_cast<std::int32_t>(field.integer));
    }
    if (decoded.rawSize > 0) {
      m_Out << "    raw " << decoded.rawSize << " bytes: "
            << HexText(m_Save.StreamData() + decoded.rawPosition, decoded.rawSize, m_MaxBytes)
            << '\n';
    }
    if (std::string const* problem = RawProblem(decoded))
      m_Out << "    (not decoded: " << *problem << ")\n";
  }

  void Properties(std::int32_t map) {
    bool first = true;
    m_View.Properties(map, [&](st_Property const& property) {
      if (first) m_Out << "    properties:\n";
      first = false;
      m_Out << "      " << (property.named ? property.name : "(unnamed)") << " (" << property.type
            << ", code " << property.code;
      if (property.object) m_Out << ", " << property.objectClass << " #" << property.object;
      m_Out << ") = ";
      if (property.hasValue) {
        WriteValueText(m_Out, m_Save, property.value, m_MaxBytes);
      } else {
        m_Out << '?';
      }
      m_Out << '\n';
    });
  }

  void TopLevel() {
    if (!m_Save.topLevelRead) {
      m_Out << "top level: not reached\n";
      return;
    }
    m_Out << "top level: " << m_Save.topLevel.size() << '\n';
    for (std::int32_t id : m_Save.topLevel) {
      m_Out << "  " << (id ? "#" + std::to_string(id) : std::string("null"));
      if (id) m_Out << ' ' << m_View.Label(id);
      m_Out << '\n';
    }
  }

  cl_SaveView& m_View;
  st_SaveFile const& m_Save;
  std::ostream& m_Out;
  std::size_t m_MaxBytes;
  cl_Progress m_Progress;
};

// ---------------------------------------------------------------------------
// JSON

class cl_JsonDump {
 public:
  cl_JsonDump(cl_SaveView& view, st_Context& context, std::size_t maxBytes)
      : m_View(view),
        m_Save(view.Save()),
        m_Json(context.out),
        m_MaxBytes(maxBytes),
        m_Progress(context.err, context.progress, context.progressDelay) {}

  void Run() {
    m_Json.BeginObject();
    KeyString("schema", "orvan-save-dump/1");
    KeyString("file", m_Save.path);
    KeyUInt("file_size", m_Save.file.size());
    Header();
    Classes();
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
    KeyBool("complete", m_Save.complete && m_Save.problems.empty());
    m_Json.EndObject();
    m_Json.Finish();
  }

 private:
  void KeyInt(char const* key, std::int64_t value) {
    m_Json.Key(key);
    m_Json.Int(value);
  }
  void KeyUInt(char const* key, std::uint64_t value) {
    m_Json.Key(key);
    m_Json.UInt(value);
  }
  void KeyBool(char const* key, bool value) {
    m_Json.Key(key);
    m_Json.Bool(value);
  }
  void KeyString(char const* key, std::string const& value) {
    m_Json.Key(key);
    m_Json.String(value);
  }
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
    KeyUInt("offset", position);
    KeyUInt("size", size);
    m_Json.Key("hex");
    std::size_t const shown = m_MaxBytes == 0 || size < m_MaxBytes ? size : m_MaxBytes;
    m_Json.Hex(data + position, shown);
    KeyBool("truncated", shown < size);
    m_Json.EndObject();
  }

  void Header() {
    m_Json.Key("header");
    m_Json.BeginObject();
    KeyBool("present", m_Save.hasHeader);
    KeyUInt("flags", m_Save.flags);
    m_Json.Key("flag_names");
    m_Json.BeginArray();
    for (std::string const& name : HeaderFlagNames(m_Save.flags)) m_Json.String(name);
    m_Json.EndArray();
    Optional("format_version", m_Save.hasFormatVersion, [&] { m_Json.Int(m_Save.formatVersion); });
    Optional("end_position", m_Save.hasEndPosition, [&] { m_Json.Int(m_Save.endPosition); });
    Optional("metadata", m_Save.hasMetaData,
             [&] { Bytes(m_Save.file.data(), m_Save.metaDataPosition, m_Save.metaDataSize); });
    KeyUInt("body_offset", m_Save.bodyPosition);
    KeyBool("compressed", m_Save.compressed);
    KeyUInt("compressed_size", m_Save.compressed ? m_Save.compressedSize : 0);
    KeyUInt("body_size",
            m_Save.compressed ? m_Save.inflated.size() : m_Save.file.size() - m_Save.bodyPosition);
    m_Json.EndObject();
  }

  void Classes() {
    m_Json.Key("classes");
    m_Json.BeginArray();
    for (st_Class const& entry : m_Save.classes) {
      m_Json.BeginObject();
      KeyInt("id", entry.id);
      Optional("name", !entry.name.empty() || !entry.byRegistrationID,
               [&] { m_Json.String(entry.name); });
      Optional("registration_id", entry.byRegistrationID,
               [&] { m_Json.Int(entry.registrationID); });
      KeyBool("known", !entry.name.empty() && IsKnownClass(entry.name));
      KeyUInt("offset", entry.position);
      m_Json.EndObject();
    }
    m_Json.EndArray();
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
      KeyString("name", entry.name);
      KeyInt("version", entry.version);
      KeyInt("trailing_version", entry.trailingVersion);
      m_Json.Key("members");
      m_Json.BeginArray();
      for (st_Member const& member : entry.members) {
        m_Json.BeginObject();
        KeyString("name", member.name);
        KeyInt("size", member.size);
        m_Json.EndObject();
      }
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
    for (st_Object const& object : m_Save.objects) {
      m_Json.BeginObject();
      KeyInt("id", object.id);
      KeyInt("class_id", object.classID);
      KeyString("class", ObjectClassName(m_Save, object));
      m_Json.EndObject();
    }
    m_Json.EndArray();
  }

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

  void Record(std::size_t index) {
    st_Record const& record = m_Save.records[index];
    st_Decoded const decoded = m_View.Decoder().Decode(record);
    m_Json.BeginObject();
    KeyUInt("index", index);
    KeyInt("id", record.id);
    KeyString("class", m_Save.RecordClassName(record));
    KeyUInt("offset", record.position);
    KeyUInt("data_offset", record.dataPosition);
    KeyUInt("size", record.size);
    KeyString("decoding", DecodingName(decoded.how));
    Optional("layout", decoded.how != en_Decoding::Raw, [&] { m_Json.String(decoded.layout); });
    std::int32_t const map = Members(decoded.fields);
    m_Json.Key("fields");
    m_Json.BeginObject();
    for (st_Value const& field : decoded.fields) {
      if (!field.owner.empty()) continue;
      m_Json.Key(field.name.c_str());
      Value(field);
    }
    m_Json.EndObject();
    if (map != 0) Properties(map);
    Optional("raw", decoded.rawSize > 0,
             [&] { Bytes(m_Save.StreamData(), decoded.rawPosition, decoded.rawSize); });
    std::string const* problem = RawProblem(decoded);
    Optional("problem", problem != nullptr, [&] { m_Json.String(*problem); });
    m_Json.EndObject();
  }

  // The automatic members (the fields a class names); returns the link of
  // the record's own property map, or 0.
  std::int32_t Members(std::vector<st_Value> const& fields) {
    m_Json.Key("members");
    m_Json.BeginArray();
    std::int32_t map = 0;
    for (st_Value const& field : fields) {
      if (field.owner.empty()) continue;
      m_Json.BeginObject();
      KeyString("class", std::string(field.owner));
      KeyString("name", field.name);
      KeyString("type", TypeName(field.type));
      m_Json.Key("value");
      Value(field);
      m_Json.EndObject();
      if (IsOwnMap(field)) map = static_cast<std::int32_t>(field.integer);
    }
    m_Json.EndArray();
    return map;
  }

  void Properties(std::int32_t map) {
    m_Json.Key("properties");
    m_Json.BeginArray();
    m_View.Properties(map, [&](st_Property const& property) {
      m_Json.BeginObject();
      Optional("name", property.named, [&] { m_Json.String(property.name); });
      KeyInt("code", property.code);
      KeyString("type", property.type);
      KeyInt("identifier", property.identifier);
      Optional("object", property.object != 0, [&] { m_Json.Int(property.object); });
      Optional("object_class", property.object != 0, [&] { m_Json.String(property.objectClass); });
      Optional("value", property.hasValue, [&] { Value(property.value); });
      m_Json.EndObject();
    });
    m_Json.EndArray();
  }

  void Problem(st_Problem const& problem) {
    m_Json.BeginObject();
    KeyUInt("offset", problem.position);
    KeyBool("in_file", problem.inFile);
    KeyString("message", problem.text);
    m_Json.EndObject();
  }

  void Problems(char const* key, std::vector<st_Problem> const& problems) {
    m_Json.Key(key);
    m_Json.BeginArray();
    for (st_Problem const& problem : problems) Problem(problem);
    m_Json.EndArray();
  }

  cl_SaveView& m_View;
  st_SaveFile const& m_Save;
  cl_JsonWriter m_Json;
  std::size_t m_MaxBytes;
  cl_Progress m_Progress;
};

}  // namespace

int RunDump(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (int status = 0; !StartCommand(args, {"dump", {"json"}, {"bytes"}}, parsed, status, context))
    return status;
  std::size_t maxBytes = 64;
  if (!CountOption(parsed, "dump", "bytes", maxBytes, context)) return kExitUsage;
  if (maxBytes == 0) maxBytes = static_cast<std::size_t>(-1);
  st_SaveFile save;
  if (!OpenForCommand(parsed.files[0], context, save)) return kExitUsage;
  return WriteDump(save, context, maxBytes, parsed.Has("json"));
}

int WriteDump(st_SaveFile const& save, st_Context& context, std::size_t maxBytes, bool json) {
  bool const damaged = ReportProblems(save, context);
  cl_SaveView view(save);
  if (json) {
    cl_JsonDump(view, context, maxBytes).Run();
  } else {
    cl_TextDump(view, context, maxBytes).Run();
  }
  return damaged ? kExitDamaged : kExitOK;
}

}  // namespace orvan::save
