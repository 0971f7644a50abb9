// Keeping the classes of a static library in the programs that link it.
//
// A class registers itself through its static record (ORVAN_DEFINE_CLASS and
// friends) while its module starts. A host that creates the class only by
// name never refers to anything in the object file of that record, and a
// linker takes from a static library only the object files that something
// refers to: the record is dropped, and the class is unknown at run time
// (CreateObject returns null, a load reports "Createstruct for object
// 'cl_Item' not found").
//
// The library places an anchor in the source of its class records, and the
// host refers to the anchor by name:
//
//   // game/Item.cpp, in the static library game_classes
//   ORVAN_DEFINE_CLASS(cl_Item, orvan::cl_RootRef, 0);
//   ORVAN_KEEP_ALIVE_ANCHOR(game_classes);
//
//   // main.cpp, in the host
//   ORVAN_KEEP_ALIVE(game_classes);
//
// An anchor keeps exactly the object file it is defined in: the reference
// makes the linker take that one file and whatever that file refers to, no
// more. A library whose records are spread over several sources gives each of
// them an anchor of its own and refers to all of them from the source of its
// main anchor, so that hosts still name only that one:
//
//   // game/Item.cpp                      // game/Door.cpp
//   ORVAN_KEEP_ALIVE_ANCHOR(game_item);   ORVAN_KEEP_ALIVE_ANCHOR(game_door);
//
//   // game/GameClasses.cpp
//   ORVAN_KEEP_ALIVE_ANCHOR(game_classes);
//   ORVAN_KEEP_ALIVE(game_item);
//   ORVAN_KEEP_ALIVE(game_door);
//
// An anchor in a shared library must be exported, or the host's reference has
// nothing to bind to: ORVAN_KEEP_ALIVE_EXPORTED_ANCHOR takes the library's
// export macro (from its generated export header) as well, and a static build
// of the same library, where that macro is empty, gets a plain anchor:
//
//   ORVAN_KEEP_ALIVE_EXPORTED_ANCHOR(game_classes, GAME_CLASSES_EXPORT);
//
// The macros go at namespace scope, each followed by a semicolon; the name is
// an identifier that is unique in the program (it names an extern "C"
// function). The host's ORVAN_KEEP_ALIVE belongs in a source compiled into
// the program itself: a reference in an object file that the linker drops is
// dropped with it. Linking the whole library instead (CMake's
// $<LINK_LIBRARY:WHOLE_ARCHIVE,game_classes>) keeps every one of its object
// files and needs neither macro.
#pragma once

/// Defines the anchor `name` in this source file, declared with the export
/// attribute `exported` (the export macro of a shared library; may be empty).
#define ORVAN_KEEP_ALIVE_EXPORTED_ANCHOR(name, exported) \
  extern "C" exported void orvan_keep_alive_##name();    \
  extern "C" void orvan_keep_alive_##name() {}           \
  static_assert(true, "")

/// Defines the anchor `name` in this source file.
#define ORVAN_KEEP_ALIVE_ANCHOR(name) ORVAN_KEEP_ALIVE_EXPORTED_ANCHOR(name, )

#if defined(_MSC_VER)
/// Refers to the anchor `name`, so that the linker keeps its object file.
#define ORVAN_KEEP_ALIVE(name)               \
  extern "C" void orvan_keep_alive_##name(); \
  __pragma(comment(linker, "/INCLUDE:orvan_keep_alive_" #name)) static_assert(true, "")
#else
/// Refers to the anchor `name`, so that the linker keeps its object file.
/// `used` keeps the pointer, and with it the reference, in the object file.
#define ORVAN_KEEP_ALIVE(name)                                                     \
  extern "C" void orvan_keep_alive_##name();                                       \
  __attribute__((used)) static void (*const orvan_keep_alive_reference_##name)() = \
      &orvan_keep_alive_##name
#endif
