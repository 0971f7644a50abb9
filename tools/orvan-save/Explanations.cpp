/*
 * Turns a message of the save loader back into advice for the user. A table pairs the loader's
 * printf-style formats with explanations; the message is matched against each format in turn, and
 * the text found at the placeholders is collected. The first format that fits decides the result:
 * its explanation is copied with the numbered marks replaced by that text, and its warning flag
 * goes along. A message that fits no format gets a general answer, so the caller has a text to
 * show in either case. Formats must repeat the loader's wording exactly, since one differing
 * character makes an entry miss.
 */
#include "Explanations.h"

#include <cstddef>
#include <vector>

namespace orvan::save {

namespace {

// One row of the table. The pointers refer to string literals, which live as long as the program,
// so rows own nothing and need no clean-up.
struct st_Entry {
  /// The loader's format: %s, %d, %i and %lld stand for any text.
  char const* format;
  // Handed on unchanged in the result; true marks messages after which the loader carries on with
  // what it has, such as a record not read to its end.
  bool warning;
  /// {1}, {2}, ... are replaced by what the placeholders matched.
  char const* explanation;
};

// Searched from top to bottom, and the first match wins, so the place of an entry matters wherever
// two formats fit the same message. Marks count the placeholders in the order of the format, not
// of the explanation: in the entry for "Count %lld of %s", {1} is the number and {2} the thing
// counted. An explanation need not use each capture.
st_Entry const kEntries[] = {
    {"Createstruct for object '%s' not found", false,
     "The save names the class '{1}', but no class of that name is registered in this program, "
     "so none of its objects can be created and links to them load as null. Usual causes: the "
     "class lives in a library that is not linked into the program (a static library whose "
     "object file the linker dropped: link it whole or name its keep-alive anchor), the class was "
     "renamed since the save was written, or the save comes from another game. (orvan-save "
     "verify registers only the library's own classes, so every class of a game is reported "
     "here.)"},
    {"Createstruct for object '%i' not found", false,
     "The save names classes by registration ID, and no class of this program has the ID {1}. "
     "Only the library's own classes have IDs every program shares; a game class's ID depends "
     "on the order in which classes registered, so saves naming game classes by ID load only "
     "into the very program that wrote them."},
    {"Createstruct for versioning subclass '%s' not found", false,
     "The versioning table lists the class '{1}', which this program does not register. Its "
     "entry is skipped; objects of the class cannot be loaded (see the class table's message "
     "for it). Usual causes: a class not linked in, or renamed."},
    {"class '%d' not found in class collected map!", false,
     "An object of the collection names the class ID {1}, for which the loader has no class: "
     "the class table names a class this program does not register (see the message about that "
     "class; its objects are left out), or the table does not have the ID at all (the save is "
     "damaged)."},
    {"class '%d' not found in class registrar!", false,
     "An object names the class ID {1}, whose class the class table names but this program "
     "does not register (see the message about the class itself)."},
    {"class '%s' not found in class registrar!", false,
     "Objects of the class '{1}' could not be created: the class is registered without a create "
     "function (an abstract class), or creating it failed."},
    {"class '%s' is not subclass of cl_Serializeable!", false,
     "The save stores an object of the class '{1}', which is not serializeable; the loader "
     "refuses to create it. A save written by this library never does this: the file is damaged "
     "or made by hand."},
    {"Class with same id inserted twice %s", false,
     "Two entries of the object collection carry the same object ID (an object of class {1}). "
     "The first is kept. The save is damaged: object IDs are unique within one save."},
    {"Class not found from load collection %s", false,
     "A record was loaded for an object ({1}) whose ID the collection no longer holds. The save "
     "is damaged."},
    {"Unable to find object ID in object collection in LoadObjectData.", false,
     "A record names an object ID that is not in the object collection, or whose object could "
     "not be created (an unknown class); its data is skipped. Usually follows a message about "
     "the object's class."},
    {"Unable to load object in LoadObjectData. %s", false,
     "The object of class {1} could not read its record: its data is shorter than its class "
     "expects or holds values its class rejects. The object is dropped and links to it load as "
     "null. Usual causes: a damaged file, or a class whose Load no longer reads what an older "
     "version saved (see the versioning rules)."},
    {"%s::Load returns false", false,
     "The object of class {1} could not read its record (legacy layout); it is still kept."},
    {"%s::LinkObjects returns false", false,
     "The object of class {1} could not resolve its references in the link pass."},
    {"%s::PostLoadObjects returns false", false,
     "The object of class {1} failed the step after loading, in which objects finish their "
     "set-up with the whole graph in place."},
    {"ReadLinkID: link id %d not found in Loadcollected map.", false,
     "A reference names the object ID {1}, for which no object was created: its class is not "
     "registered in this program (see the messages about its class), or the collection does "
     "not have the ID (the save is damaged). The reference loads as null."},
    {"LinkSerializeable: Link %d not found", false,
     "A reference names the object ID {1}, which no loaded object has; it is resolved as null."},
    {"Link Top Level Objects: Object '%d' not found!", false,
     "The top-level list names the object ID {1}, for which no object was created (its class is "
     "not registered here, or the collection does not have the ID); the entry loads empty. The "
     "ID 0 is an entry that was empty when the save was written."},
    {"Unexpected end of stream data at position %d", false,
     "The data ends before what the save announces: the file is truncated (a save that was cut "
     "off while it was written or copied) or a size or count inside it is damaged. The load "
     "stops and keeps nothing."},
    {"Count %lld of %s exceeds the remaining stream data", false,
     "A count of {2} ({1}) is larger than the data that follows could hold, so it cannot be "
     "right: the file is damaged or truncated. The load stops before allocating anything for it."},
    {"Size %lld of %s does not fit the remaining stream data", false,
     "A size of {2} ({1} bytes) is negative or larger than the data that follows: the file is "
     "damaged or truncated. The load stops."},
    {"Damaged compressed stream data (zlib error %d)", false,
     "The compressed body does not inflate (zlib error {1}): the file was cut short or its bytes "
     "changed after it was written. The load stops and keeps nothing."},
    {"Compressed stream data inflates past the limit of %d bytes", false,
     "The compressed body inflates to more than the loading stream allows ({1} bytes; "
     "cl_SerializeStream::SetInflateLimit, 1 GiB by default). Either the save is a hostile "
     "file made to take memory (a few kilobytes can inflate to gigabytes), or a real save "
     "larger than the game's limit. The load stops and keeps nothing."},
    {"Compressed stream data announced, but the body is not compressed; it is read as it is", true,
     "The header says the body is compressed, but it is not zlib data. Programs without a memory "
     "stream once wrote such saves; the body is read as plain data."},
    {"Wrong stream position after load object '%s' (%d / %d)", true,
     "An object of class {1} read a different number of bytes than its record holds (it "
     "stopped at {2}, the record ends at {3}). The loader moves on to the next record, so the "
     "rest of the save is unaffected, but this object may not have its saved values: its class "
     "reads a layout other than the one that was saved (changed without versioning, or a "
     "hand-written Load that does not match its Save)."},
    {"Wrong stream position after load object (%d / %d)", true,
     "A record was not read to its end (stopped at {1}, the record ends at {2}), usually because "
     "its object could not be created; the loader moves on to the next record."},
    {"Wrong link position after %s::LinkObjects (%d / %d)", true,
     "An object of class {1} resolved a different number of references than it read; the "
     "loader realigns the references of the next object."},
};

// Matches `text` against `format`, collecting what each placeholder matched.
bool Match(char const* format, std::string const& text, std::vector<std::string>& captures) {
  // The caller passes the same vector for each entry, so captures from an earlier format that
  // failed halfway must go first. After a false return the contents mean nothing.
  captures.clear();
  std::size_t t = 0;
  // The loop header does not advance f; both branches do so themselves, since a placeholder and a
  // literal character move it by different amounts.
  for (char const* f = format; *f;) {
    if (*f == '%') {
      // Skip the conversion: %s %d %i %lld.
      ++f;
      while (*f == 'l') ++f;
      // Steps over the conversion letter without looking at which one it is, so %d accepts words
      // as readily as digits. The test keeps f from passing the terminator if the format ends too
      // early.
      if (*f) ++f;
      // Up to the next literal part of the format (or the end).
      char const* next = f;
      while (*next && *next != '%') ++next;
      // The literal is only looked at here and f stays at its start, so the loop then compares it
      // character by character and moves t past it.
      std::string const literal(f, next);
      // A placeholder takes the shortest text up to the first place where the literal occurs, and
      // that choice is not revised later. For "Count 70000 of objects exceeds the remaining stream
      // data", the literal " of " ends the first capture at "70000", and the next literal ends the
      // second at "objects". With no literal behind it, a placeholder takes the rest of the
      // message.
      std::size_t end = literal.empty() ? text.size() : text.find(literal, t);
      // Without the literal further on, the format cannot fit. A literal found directly at t is
      // fine and gives an empty capture.
      if (end == std::string::npos) return false;
      captures.push_back(text.substr(t, end - t));
      t = end;
      continue;
    }
    // The length is tested first, so a message shorter than the format fails here without reading
    // past its end.
    if (t >= text.size() || text[t] != *f) return false;
    ++t;
    ++f;
  }
  // The format is used up, and the message must be too: "X::Load returns false" fits its entry,
  // but the same text with one more character behind it does not.
  return t == text.size();
}

}  // namespace

st_Explanation ExplainLoaderMessage(std::string const& message) {
  std::vector<std::string> captures;
  for (st_Entry const& entry : kEntries) {
    if (!Match(entry.format, message, captures)) continue;
    st_Explanation result;
    result.warning = entry.warning;
    std::string const text = entry.explanation;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A mark is exactly three characters with a digit from 1 to 9, which limits an entry to nine
      // usable captures. The bound on i + 2 is tested before those characters are read. Other
      // braces are copied as they stand.
      if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '1' &&
          text[i + 1] <= '9') {
        // Marks count from 1 and the vector from 0, so '2' gives index 1.
        auto const n = static_cast<std::size_t>(text[i + 1] - '1');
        // A mark without a matching capture disappears from the text. Captured text goes straight
        // to the result and is not searched again, so braces in a class name stay as they are.
        result.text += n < captures.size() ? captures[n] : std::string();
        // Together with the loop's own step this passes the three characters of the mark.
        i += 2;
      } else {
        result.text += text[i];
      }
    }
    return result;
  }
  // Reached when no entry fits. The warning flag is false, so an unknown message is not played
  // down as a mere warning.
  return {false,
          "A message this version of orvan-save has no explanation for; the loader's text says "
          "what it found."};
}

}  // namespace orvan::save
