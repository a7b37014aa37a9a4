// ADD: puts one new object on the card, made from one host file. Everything
// that can be wrong with the host file is found while the line is read, so
// that the run stops before the card is touched.
#ifndef TESKUIO_SCRIPT_COMMAND_ADD_H
#define TESKUIO_SCRIPT_COMMAND_ADD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/disc_image_preparation.h"
#include "media/uef_tape.h"
#include "script/command.h"

// How the host file becomes object data.
enum class Add_Source : std::uint32_t {
  plain_file = 0, // FS, TOOL, ZIRVA DISC, UE, FILE: the file's bytes as they are
  dfs_image = 1,  // DFS DISC: the image as disc image preparation makes it
  adfs_image = 2, // ADFS DISC: likewise
  uef_tape = 3,   // TAPE in UEF form: the converted tape data
  raw_tape = 4,   // TAPE already raw: the file's bytes as they are
  // Either tape may come gzip-compressed; it is unpacked first.
};

class Command_Add : public Command {
public:
  // Parses the line after the word ADD and works out the new entry, with the
  // object's final size.
  explicit Command_Add(Script_Line &line);

  // Refuses a duplicate and appends the new entry to the new catalogue,
  // which places the object.
  void Update(Card_Run &run) override;
  // Reports the object and writes its data and header sector.
  void Execute(Card_Run &run) override;
  std::uint32_t New_Object_Size() const override;

  const Catalogue_Entry &new_entry() const { return *new_entry_; }
  Add_Source source_kind() const { return source_kind_; }

private:
  // The FS number and file operands; sets the entry's number, name and size.
  Host_File_Name Read_FS(Catalogue_Entry &created);
  // A file's load or exec address: the low 16 bits that the card keeps,
  // with a warning when higher bits are dropped.
  std::uint16_t Expect_File_Address(const std::string &what);
  void Read_Tape(Catalogue_Entry &created, const Host_File_Name &file);
  // The tape data of a tape file (converted, unpacked), or its size only;
  // a file that is no tape, a corrupt, truncated or oversized gzip stream
  // and more tape data than a tape object holds are errors on the line.
  Tape_File_Conversion Tape_Data(const std::string &name, bool size_only) const;
  // Plans the disc image of the line and returns its size; with processing
  // asked for, makes it as well, once, and keeps it (prepared_) until it is
  // written.
  std::uint32_t Prepare_Image(const Script_Line &line, const std::string &name);
  // A file stored as its first length bytes (the length measured when the
  // line was read) that has grown since: a warning on the line says so.
  void Warn_If_Grown(std::uint32_t length) const;

  Catalogue_Entry *new_entry_ = nullptr; // owned by second_entry, then by the new catalogue
  std::string host_file_;
  Add_Source source_kind_ = Add_Source::plain_file;
  bool gzipped_ = false;                        // a tape file that is gzip-compressed
  std::optional<Prepared_Disc_Image> prepared_; // a processed disc image, made while the line was read
};

#endif
