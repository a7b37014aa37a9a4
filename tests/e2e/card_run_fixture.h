// Shared pieces of the end-to-end tests that run the program on card images:
// the texts every run prints and a sample card with objects of every kind.
#ifndef TESKUIO_TESTS_E2E_CARD_RUN_FIXTURE_H
#define TESKUIO_TESTS_E2E_CARD_RUN_FIXTURE_H

#include "support/card_image_builder.h"
#include "support/error_stream.h"
#include "support/program_run.h"

#include <cstdint>
#include <string>
#include <vector>

inline const std::string Banner = "\nTeskuio 0.80 (15 October 2024)\n";
inline const std::string Reading = "\n- Reading commands\n- Reading done\n";
inline const std::string Finished = "\nFinished !\n\n";
inline const std::string Flush_Catalogue = "\n- Flushing flash card catalogue\n- Flushing done\n";
inline const std::string Flush_Header = "\n- Flushing flash card global header\n- Flushing done\n";

inline std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The card information block for a card whose object area starts at lowest
// and is span bytes long, with count entries growing to new_count and
// reserved bytes of new objects.
inline std::string Card_Info(std::uint32_t count, std::uint32_t new_count, std::uint32_t lowest, std::uint32_t span,
                             std::uint32_t reserved = 0) {
  return "\nFlash card info + changes\n=========================\n"
         "Catalogue entries : " +
         std::to_string(count) + " (grows to " + std::to_string(new_count) + ")\n" + "Catalogue at      : 00000200 + " +
         Hex8(64 * count) + " (+ " + Hex8(64 * (new_count - count)) + " -> 00000200 + " + Hex8(64 * new_count) + ")\n" +
         "Objects at        : " + Hex8(lowest) + " + " + Hex8(span) + " (+ " + Hex8(reserved) + " -> " +
         Hex8(lowest - reserved) + " + " + Hex8(span + reserved) + ")\n";
}

inline std::string Updating() { return "\n- Updating commands\n- Updating done\n"; }

inline std::string Executing(const std::string &progress) {
  return "\n- Executing commands\n" + progress + "- Executing done\n";
}

// What the error stream holds after one message of the kind; the messages
// of these tests fit on one line.
inline std::string Error_Text(const std::string &kind, const std::string &text) {
  return "\nTeskuio: " + kind + ": " + text + "\n";
}

// The note lines that follow some messages and say what to do next, as the
// program wraps them.
inline const std::string Blank_Card_Note =
    "Teskuio: note: a blank or new card gets a header with '-f -X' (as large as the\n"
    "Teskuio: device) or '-f -x' (1 MB); either discards whatever the device holds\n";
inline const std::string Inconsistent_Catalogue_Note =
    "Teskuio: note: '--check' tells what is wrong, changing nothing; '--recover'\n"
    "Teskuio: rebuilds the catalogue from the objects (it writes only with '--yes')\n";
// The note for a card image that is not there, as the program wraps it for
// a name of up to 11 characters.
inline std::string No_Such_Card_Note(const std::string &path) {
  return "Teskuio: note: No such file or directory; a new card image is made with\nTeskuio: 'teskuio -d" + path +
         " --create 64M'\n";
}
// The notes of a name taken and of commands that may not share a run, as
// Messages() joins them; lines names the two lines, e.g. "line 1.1 (ADD)
// and line 1.2 (DELETE)".
inline const std::string Name_Taken_Note =
    " note: give the new one another name; or, to replace the one on the card, DELETE it in a run before this "
    "one (DELETE does not share a run with ADD, NEW or RENAME)";
inline std::string Mixing_Note(const std::string &lines) {
  return " note: " + lines +
         " cannot share a run: ADD and NEW, DELETE, RENAME, and EXTRACT and BACKUP each go in a run of their own, "
         "one run after the other";
}

// The message, joined as Messages() joins it, for a card image that is not
// there.
inline std::string No_Such_Card(const std::string &path) {
  return "fatal error: cannot access flash card at '" + path +
         "' note: No such file or directory; a new card image is made with 'teskuio -d" + path + " --create 64M'";
}
// The warning that -x or -X (option) is ignored without -f.
inline std::string Fake_Without_Discard(const std::string &option) {
  return "\nTeskuio: warning: '" + option +
         "' is ignored without '-f'\n"
         "Teskuio: note: '-x' and '-X' make up a header only together with '-f', which\n"
         "Teskuio: discards the card's contents\n";
}

inline std::vector<std::uint8_t> Filled(std::size_t length, std::uint8_t byte) {
  return std::vector<std::uint8_t>(length, byte);
}

// A record naming an object; the builder fills in address and size.
inline Card_Record Record(std::uint8_t type, std::uint8_t subtype, const std::string &name, std::uint8_t flags = 0) {
  Card_Record record;
  record.type = type;
  record.subtype = subtype;
  record.flags = flags;
  record.name = name;
  return record;
}

class Card_Run_Test : public Program_Test {
protected:
  static constexpr std::uint32_t card_size = 1 << 20;

  // A 1 MB card holding, in catalogue order: FS 5, tools A, C and a deleted
  // tool OLD, a DFS disc GAMES, a tape Y, UE 7 and a file notes.
  static Card_Image Sample_Card() {
    Card_Image card(card_size);
    card.Add_Object(Record(1, 5, ""), Filled(16384, 0x11));
    card.Add_Object(Record(2, 0, "A"), Filled(5000, 0x22));
    card.Add_Object(Record(2, 0, "C"), Filled(100, 0x33));
    card.Add_Object(Record(2, 0, "OLD", 1), Filled(512, 0x34));
    card.Add_Object(Record(3, 1, "GAMES"), Filled(1024, 0x44));
    card.Add_Object(Record(3, 3, "Y"), Filled(600, 0x55));
    card.Add_Object(Record(4, 7, ""), Filled(4096, 0x66));
    Card_Record notes = Record(5, 0, "notes");
    notes.load = 0x1900;
    notes.exec = 0x8023;
    card.Add_Object(notes, Filled(1000, 0x77));
    return card;
  }

  // Card_Info for the sample card, whose objects reach the top of the card.
  static std::string Sample_Info(std::uint32_t reserved = 0) {
    const Card_Image card = Sample_Card();
    return Card_Info(card.Entry_Count(), card.Entry_Count(), card.Free_Pointer(), card_size - card.Free_Pointer(),
                     reserved);
  }

  // Puts the card into "card.img" and runs the program on it with the
  // script lines given as -c arguments after the options.
  Run_Result Run_On(const Card_Image &card, const std::vector<std::string> &options,
                    const std::vector<std::string> &script) {
    card.Write_File(Path("card.img").string());
    std::vector<std::string> arguments{"-dcard.img"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const std::string &line : script) {
      arguments.push_back("-c");
      arguments.push_back(line);
    }
    return Run(arguments);
  }

  Card_Image Card_After() const { return Card_Image::Read_File(Path("card.img").string()); }
};

#endif
