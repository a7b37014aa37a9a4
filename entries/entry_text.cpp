// Describe and Kind_Text: every text the program shows about an entry.
#include <iterator>
#include <string>

#include "entries/catalogue_entry.h"
#include "services/hex_text.h"

namespace {

// Replaces every occurrence of placeholder in text. Inserted text is not
// searched again for the same placeholder.
void Replace_All(std::string &text, const std::string &placeholder, const std::string &value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

} // namespace

// The placeholders are replaced one after the other in this order; a later
// placeholder is replaced inside text that an earlier one inserted (a name
// holding "%cah" shows the address there), an earlier one is not.
std::string Catalogue_Entry::Describe(const std::string &template_text) const {
  std::string text = template_text;
  Replace_All(text, "%tyd", std::to_string(type));
  Replace_All(text, "%tyh", Hex_Digits(type, 2));
  Replace_All(text, "%std", std::to_string(subtype));
  Replace_All(text, "%sth", Hex_Digits(subtype, 2));
  Replace_All(text, "%nms", Printable_Name(name));
  Replace_All(text, "%prh", Hex_Digits(flags, 2));
  Replace_All(text, "%cah", Hex_Digits(address, 8));
  Replace_All(text, "%abh", Hex_Digits(Allocated_Size(), 8));
  Replace_All(text, "%pbh", Hex_Digits(Data_Length(), 8));
  Replace_All(text, "%vbh", Hex_Digits(Allocated_Size() - Data_Length(), 8));
  return text;
}

std::string Catalogue_Entry_File::Describe(const std::string &template_text) const {
  std::string text = Catalogue_Entry::Describe(template_text);
  Replace_All(text, "%lah", Hex_Digits(load_address, 4));
  Replace_All(text, "%eah", Hex_Digits(exec_address, 4));
  return text;
}

std::string Printable_Name(const std::string &name) {
  static const char digits[] = "0123456789abcdef";
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E)
      shown += c;
    else
      shown += {'\\', 'x', digits[byte >> 4], digits[byte & 0xF]};
  }
  return shown;
}

std::string Kind_Text(const Catalogue_Entry &entry, bool with_article) {
  struct Kind {
    const char *noun;
    const char *phrase;
  };
  static const Kind fs{"FS", "an FS #%std"};
  static const Kind tool{"tool", "a tool named '%nms'"};
  static const Kind media[] = {
      {"medium", "a medium named '%nms'"},         {"DFS disc", "a DFS disc named '%nms'"},
      {"ADFS disc", "an ADFS disc named '%nms'"},  {"tape", "a tape named '%nms'"},
      {"ZIRVA disc", "a ZIRVA disc named '%nms'"},
  };
  static const Kind ue{"UE", "an UE #%std"};
  static const Kind file{"file", "a file named '%nms'"};
  static const Kind unknown{"unknown object", "an unknown object"};

  const Kind *kind = &unknown;
  switch (entry.type) {
  case object_type::fs:
    kind = &fs;
    break;
  case object_type::tool:
    kind = &tool;
    break;
  case object_type::medium:
    if (entry.subtype < std::size(media))
      kind = &media[entry.subtype];
    break;
  case object_type::ue:
    kind = &ue;
    break;
  case object_type::file:
    kind = &file;
    break;
  default:
    break;
  }
  if (!with_article)
    return kind->noun;
  if (kind == &unknown)
    return kind->phrase; // returned as it is, without expansion
  return entry.Describe(kind->phrase);
}

std::string Object_Text(const Catalogue_Entry &entry) {
  if (entry.type == object_type::fs || entry.type == object_type::ue)
    return Kind_Text(entry, false) + " #" + std::to_string(entry.subtype);
  return Kind_Text(entry, false) + " '" + Printable_Name(entry.name) + "'";
}
