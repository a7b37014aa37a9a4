#include "entries/catalogue_entry.h"

#include "entries/object_kind.h"
#include "ondrel/data/data_block.h"

namespace {

// Blocks over the 64 bytes of a record: a field outside them is refused
// instead of reaching into the next record.
ondrel::CData_Read_Block Record_Reader(const std::uint8_t *record) {
  return ondrel::CData_Read_Block({record, catalogue_record_size});
}

ondrel::CData_Block Record_Writer(std::uint8_t *record) { return ondrel::CData_Block({record, catalogue_record_size}); }

} // namespace

void Catalogue_Entry::Read_Record(const std::uint8_t *record) {
  ondrel::CData_Read_Block block = Record_Reader(record);
  type = static_cast<std::uint8_t>(block.nval8(record_offset::type).get());
  subtype = static_cast<std::uint8_t>(block.nval8(record_offset::subtype).get());
  flags = static_cast<std::uint8_t>(block.nval8(record_offset::flags).get());
  address = block.nval32(record_offset::address).get();
  size = block.nval32(record_offset::size).get();
  // The name ends at the first zero byte or at the end of its field.
  const std::string field = block.string(record_offset::name).get(name_field_size);
  name = field.substr(0, field.find('\0'));
}

void Catalogue_Entry::Write_Record(std::uint8_t *record) const {
  ondrel::CData_Block block = Record_Writer(record);
  block.bytes(catalogue_record_size, 0).fill(0);
  block.nval8(record_offset::type).set(type);
  block.nval8(record_offset::subtype).set(subtype);
  block.nval8(record_offset::flags).set(flags);
  block.nval32(record_offset::address).set(address);
  block.nval32(record_offset::size).set(size);
  // A longer name would run into the next record; names from scripts are
  // checked long before, so this only guards the record's bounds.
  block.string(record_offset::name).set(name.substr(0, name_field_size));
}

void Catalogue_Entry_File::Read_Record(const std::uint8_t *record) {
  Catalogue_Entry::Read_Record(record);
  ondrel::CData_Read_Block block = Record_Reader(record);
  load_address = static_cast<std::uint16_t>(block.nval16(record_offset::load_address).get());
  exec_address = static_cast<std::uint16_t>(block.nval16(record_offset::exec_address).get());
  file_length = block.nval24(record_offset::file_length).get();
}

void Catalogue_Entry_File::Write_Record(std::uint8_t *record) const {
  // The numbers share the end of the name field and are written over it.
  Catalogue_Entry::Write_Record(record);
  ondrel::CData_Block block = Record_Writer(record);
  block.nval16(record_offset::load_address).set(load_address);
  block.nval16(record_offset::exec_address).set(exec_address);
  block.nval24(record_offset::file_length).set(file_length);
}

std::string Identity_Key(const Catalogue_Entry &entry) {
  std::string key(1, static_cast<char>(entry.type));
  if (Has_Number(entry))
    return key + '#' + static_cast<char>(entry.subtype);
  key += ':';
  for (const char c : entry.name)
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
}

std::unique_ptr<Catalogue_Entry> Create_Entry(const std::uint8_t *record) {
  const std::uint8_t subtype = record[record_offset::subtype];
  switch (record[record_offset::type]) {
  case object_type::fs:
    return std::make_unique<Catalogue_Entry_FS>();
  case object_type::tool:
    return std::make_unique<Catalogue_Entry_Tool>();
  case object_type::medium:
    switch (subtype) {
    case medium_subtype::dfs_disc:
      return std::make_unique<Catalogue_Entry_DFS_Disc>();
    case medium_subtype::adfs_disc:
      return std::make_unique<Catalogue_Entry_ADFS_Disc>();
    case medium_subtype::tape:
      return std::make_unique<Catalogue_Entry_Tape>();
    case medium_subtype::zirva_disc:
      return std::make_unique<Catalogue_Entry_ZIRVA_Disc>();
    default:
      return std::make_unique<Catalogue_Entry_Unknown>();
    }
  case object_type::ue:
    return std::make_unique<Catalogue_Entry_UE>();
  case object_type::file:
    return std::make_unique<Catalogue_Entry_File>();
  default:
    return std::make_unique<Catalogue_Entry_Unknown>();
  }
}
