// Power cuts at sector and at flash page level. Each representative run is
// made once with the card device recording every write request and flush it
// makes; the writes are then replayed onto the card as it was, stopped after
// every write, and, at every write, with the writes since the last flush
// torn: each of their sectors reached the card or not. Every such card must
// list only objects of the old or the new state, each intact; a card that
// lists a mix of both says so; and --recover --yes brings every one to the
// old or the new state (or, for a run that discards the card's contents, an
// empty card), sound, and recovering to itself.
//
// The page model: a card programs flash in pages of 4 KB or more, and a cut
// while a page is programmed can garble the whole page, bytes the write did
// not change among them. Each write is replayed once more with every page it
// touches garbled; then --check is clean only on a card that lists every
// object of the card before the run (in its old or its new form) once,
// intact, and --recover --yes (--reclaim for a reclaim) brings the card to
// such a state.
#include "card/card_device.h"
#include "driver/command_line.h"
#include "e2e/card_run_fixture.h"
#include "script/command_list.h"
#include "support/forked_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One request of the recorded run.
struct Request {
  bool flush = false;
  std::uint32_t address = 0;
  Bytes bytes;
};

// The cards a recorded run can leave when the power fails: after each write
// request, the card with every write so far (cut), and samples of it torn:
// of the writes since the last flush, each sector arrived or not.
struct Replayed_Write {
  Card_Image cut;
  std::vector<Card_Image> torn;
};
std::vector<Replayed_Write> Replay(const Card_Image &before, const std::vector<Request> &requests, int torn_samples,
                                   std::mt19937 &random) {
  std::vector<Replayed_Write> replayed;
  Card_Image flushed = before; // the card as of the last flush
  Card_Image written = before; // every write so far reached the card
  std::vector<const Request *> pending;
  for (const Request &request : requests) {
    if (request.flush) {
      flushed = written;
      pending.clear();
      continue;
    }
    pending.push_back(&request);
    written.Put(request.address, request.bytes);
    Replayed_Write state{written, {}};
    for (int sample = 0; sample < torn_samples; ++sample) {
      Card_Image torn = flushed;
      for (const Request *write : pending)
        for (std::size_t s = 0; s < write->bytes.size(); s += 512)
          if (random() % 2 == 0)
            torn.Put(write->address + static_cast<std::uint32_t>(s),
                     std::vector<std::uint8_t>(write->bytes.begin() + static_cast<std::ptrdiff_t>(s),
                                               write->bytes.begin() + static_cast<std::ptrdiff_t>(s + 512)));
      state.torn.push_back(std::move(torn));
    }
    replayed.push_back(std::move(state));
  }
  return replayed;
}

// A card a cut leaves under the page model: after the writes before a
// write, the pages of page_size bytes that write touches, [first, end),
// garbled whole. Unprotected: the garbled pages held bytes the write did not
// change in the object area, or, on a card without room for a journal, in
// the header and the catalogue.
struct Page_State {
  Card_Image card;
  std::uint64_t first = 0, end = 0;
  bool unprotected = false;
};
std::vector<Page_State> Page_States(const Card_Image &before, const Card_Image &after,
                                    const std::vector<Request> &requests, std::uint32_t page_size, bool journal_room,
                                    std::mt19937 &random) {
  // (A card without its header sector: where the objects of after begin.)
  const bool signed_before = before.Bytes(0, 8) == Bytes{'T', 'e', 's', 'k', 'u', 'C', 'a', 't'};
  const std::uint64_t object_area =
      signed_before ? std::min(before.Free_Pointer(), after.Free_Pointer()) : after.Free_Pointer();
  const std::uint64_t catalogue_end =
      512 + std::uint64_t{std::max(before.Entry_Count(), after.Entry_Count())} * Card_Image::record_size;
  std::vector<Page_State> states;
  Card_Image written = before;
  for (const Request &request : requests) {
    if (request.flush)
      continue;
    const std::uint32_t first = request.address / page_size * page_size;
    const std::uint64_t last = std::uint64_t{request.address} + request.bytes.size();
    const std::uint64_t end =
        std::min<std::uint64_t>((last + page_size - 1) / page_size * page_size, written.bytes().size());
    Bytes noise(end - first);
    for (std::uint8_t &byte : noise)
      byte = static_cast<std::uint8_t>(random());
    const auto touches = [&](std::uint64_t from, std::uint64_t to) {
      return (from < request.address && to > first) || (from < end && to > last);
    };
    Card_Image garbled = written;
    states.push_back({garbled.Put(first, noise), first, end,
                      touches(object_area, written.bytes().size()) || (!journal_room && touches(0, catalogue_end))});
    written.Put(request.address, request.bytes);
  }
  return states;
}

// Card bytes [first, end) that a judgement leaves out.
struct Extent {
  std::uint64_t first = 0, end = 0;
  bool Touches(const Card_Record &record) const {
    return record.address - std::uint64_t{512} < end && record.address + std::uint64_t{record.size} > first;
  }
};

struct Scenario {
  std::string name;
  std::vector<std::vector<std::string>> history; // runs that make the card before, on a zeroed image
  std::vector<std::string> arguments;            // the run under test, without -d
  bool may_leave_empty = false;                  // it discards the card's contents (-f)
  bool journal = true;                           // the card has room for a catalogue journal
  std::uint32_t card_size = 1 << 20;             // 0: as small as the history allows, with 1 KB free after the run
  std::uint32_t space_needed = 0;                // with card_size 0: what the run's new objects take
  bool large_pages = false;                      // replayed with pages of 16 KB as well
};

void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

class Crash_States : public Card_Run_Test {
protected:
  void SetUp() override {
    Card_Run_Test::SetUp();
    Enter_Work_Dir();
    for (int k = 0; k < 12; ++k)
      Write_Bytes("t" + std::to_string(k) + ".bin", Pattern(static_cast<std::uint32_t>(700 + 900 * k), k));
    Write_Bytes("big.bin", Pattern(200000, 40));
    Write_Bytes("ue.bin", Pattern(4096, 41));
  }

  static Bytes Pattern(std::uint32_t size, int seed) {
    Bytes bytes(size);
    for (std::uint32_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 509 + static_cast<std::uint32_t>(seed) * 13 + 1);
    return bytes;
  }

  // card.img of size bytes: an empty card (its header made by the test, so
  // that cards under the size -X takes can be had), or zeros.
  static void Blank_Card(std::uint32_t size, bool header = true) {
    if (header)
      Card_Image(size).Write_File("card.img");
    else
      Card_Image(Bytes(size, 0)).Write_File("card.img");
  }

  // The program's own entry, in a forked child, on card.img.
  static Run_Result Program(std::vector<std::string> arguments, const std::string &log = "") {
    arguments.insert(arguments.begin(), {"teskuio", "-dcard.img"});
    return Run_Forked([&] {
      Script_Commands.Clear();
      Card_Device::Record_Requests(log);
      std::cout.fill('0');
      std::vector<char *> argv;
      for (std::string &argument : arguments)
        argv.push_back(argument.data());
      argv.push_back(nullptr);
      const int status = ::Run(static_cast<int>(argv.size() - 1), argv.data());
      std::cout << std::flush;
      std::exit(status);
    });
  }

  std::vector<Request> Read_Log(const std::string &name) const {
    const Bytes log = Read_Bytes(name);
    std::vector<Request> requests;
    for (std::size_t at = 0; at < log.size();) {
      Request request;
      request.flush = log[at] == 'S';
      ++at;
      if (!request.flush) {
        auto le32 = [&](std::size_t p) {
          return std::uint32_t{log[p]} | std::uint32_t{log[p + 1]} << 8 | std::uint32_t{log[p + 2]} << 16 |
                 std::uint32_t{log[p + 3]} << 24;
        };
        request.address = le32(at);
        const std::uint32_t length = le32(at + 4);
        at += 8;
        request.bytes.assign(log.begin() + static_cast<std::ptrdiff_t>(at),
                             log.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
      }
      requests.push_back(std::move(request));
    }
    return requests;
  }

  // The records of a card and, for each, its object's bytes.
  struct Listed {
    Card_Record record;
    Bytes data;
  };
  static std::vector<Listed> Objects(const Card_Image &card) {
    std::vector<Listed> objects;
    for (const Card_Record &record : card.Records())
      objects.push_back({record, card.Bytes(record.address, Card_Image::Allocated(record.size))});
    return objects;
  }
  static bool Same_Catalogue(const Card_Image &a, const Card_Image &b) {
    return a.Records() == b.Records() && a.Free_Pointer() == b.Free_Pointer();
  }

  // Every object the card lists is an object of the old or the new state,
  // record and data; true when the card is wholly one of the states.
  static bool Each_Object_Old_Or_New(const Card_Image &card, const Card_Image &before, const Card_Image &after,
                                     const std::string &what) {
    const std::vector<Listed> old_objects = Objects(before), new_objects = Objects(after);
    for (const Listed &object : Objects(card)) {
      const auto same = [&object](const Listed &known) {
        return known.record == object.record && known.data == object.data;
      };
      EXPECT_TRUE(std::any_of(old_objects.begin(), old_objects.end(), same) ||
                  std::any_of(new_objects.begin(), new_objects.end(), same))
          << what << ": " << object.record << " is neither an old nor a new object, or its data is not intact";
    }
    return Same_Catalogue(card, before) || Same_Catalogue(card, after);
  }

  // What is wrong with a card as a state a cut of the run may leave: an
  // object listed that is neither an old nor a new one, intact, or an
  // object of the card before that the run keeps not listed once (a run
  // that discards the card's contents may leave it out).
  static std::string Fault(const Card_Image &card, const Card_Image &before, const Card_Image &after,
                           bool may_leave_empty, Extent exempt = {}) {
    if (card.Bytes(0, 8) != Bytes{'T', 'e', 's', 'k', 'u', 'C', 'a', 't'} ||
        512 + std::uint64_t{card.Entry_Count()} * 64 > card.bytes().size())
      return "no card header";
    const std::vector<Listed> old_objects = Objects(before), new_objects = Objects(after);
    std::vector<Listed> listed;
    try {
      listed = Objects(card);
    } catch (const std::exception &) {
      return "a record names bytes beyond the card";
    }
    // A garbled catalogue without a journal loses names and deleted flags:
    // its objects come back from their header sectors as they were stored.
    const bool names_lost =
        exempt.end != 0 && exempt.first < 512 + std::uint64_t{std::max(before.Entry_Count(), after.Entry_Count())} * 64;
    for (const Listed &object : listed) {
      const auto same = [&object, names_lost](const Listed &known) {
        return (names_lost ? known.record.address == object.record.address : known.record == object.record) &&
               known.data == object.data;
      };
      if (exempt.Touches(object.record))
        continue;
      if (!std::any_of(old_objects.begin(), old_objects.end(), same) &&
          !std::any_of(new_objects.begin(), new_objects.end(), same)) {
        std::ostringstream text;
        text << object.record << " is neither an old nor a new object, or its data is not intact";
        return text.str();
      }
    }
    if (may_leave_empty)
      return "";
    for (const Card_Record &old : before.Records()) {
      const auto at = [&old](const Card_Record &r) { return r.address == old.address; };
      const std::vector<Card_Record> kept = after.Records();
      if (std::none_of(kept.begin(), kept.end(), at) || exempt.Touches(old))
        continue;
      if (std::count_if(listed.begin(), listed.end(), [&](const Listed &l) { return at(l.record); }) != 1) {
        std::ostringstream text;
        text << old << " is not listed once";
        return text.str();
      }
    }
    return "";
  }

  // Replays the run under the page model (pages of page_size bytes): each
  // state is judged by --check, and --recover --yes must mend it. On a card
  // without room for a journal or a page save (the run warned of it), the
  // objects in the garbled pages are left out of the judgement. Returns the
  // number of states.
  int Try_Pages(const Scenario &scenario, const Card_Image &before, const Card_Image &after,
                const std::vector<Request> &requests, std::uint32_t page_size) {
    std::mt19937 random(page_size);
    const std::vector<Page_State> states = Page_States(before, after, requests, page_size, scenario.journal, random);
    int weaker = 0;
    for (std::size_t k = 0; k < states.size(); ++k) {
      const std::string what =
          scenario.name + " page state " + std::to_string(k) + " (" + std::to_string(page_size / 1024) + " KB)";
      const Extent exempt =
          !scenario.journal && states[k].unprotected ? Extent{states[k].first, states[k].end} : Extent{};
      weaker += exempt.end != 0 ? 1 : 0;
      states[k].card.Write_File("card.img");
      const std::string fault = Fault(states[k].card, before, after, scenario.may_leave_empty, exempt);
      const Run_Result checked = Program({"--check"});
      if (checked.status == 0) {
        EXPECT_EQ(fault, "") << what << ": --check finds nothing wrong\n" << checked;
      }
      const Run_Result recovered = Program({"--recover", "--yes"});
      const Card_Image card = Card_Image::Read_File("card.img");
      if (before.Bytes(0, 8) != Bytes{'T', 'e', 's', 'k', 'u', 'C', 'a', 't'} && card.Entry_Count() == 0)
        continue; // a blank card stays one
      EXPECT_EQ(recovered.status, 0) << what << "\n" << recovered;
      EXPECT_EQ(Fault(card, before, after, scenario.may_leave_empty, exempt), "") << what << " recovered\n"
                                                                                  << recovered;
      if (scenario.may_leave_empty || !scenario.journal)
        continue;
      // Nothing of the run's own is left out either: the card is wholly the
      // old or the new state.
      EXPECT_TRUE(Same_Catalogue(card, before) || Same_Catalogue(card, after))
          << what << ": recovered to neither the old nor the new state\n"
          << recovered;
    }
    if (weaker != 0)
      std::cout << scenario.name << ": " << weaker << " of " << states.size() << " page states (" << page_size / 1024
                << " KB) garble a page no journal or page save could protect (the run warned): the objects in it are "
                   "left out of the judgement\n";
    return static_cast<int>(states.size());
  }

  // Runs the scenario: returns the number of crash states tried.
  int Try(const Scenario &scenario) {
    SCOPED_TRACE(scenario.name);
    std::uint32_t size = scenario.card_size;
    for (const bool measure : {true, false}) {
      if (measure && scenario.card_size != 0)
        continue;
      Blank_Card(measure ? 1u << 20 : size, !scenario.history.empty());
      for (const std::vector<std::string> &run : scenario.history) {
        const Run_Result made = Program(run);
        EXPECT_EQ(made.status, 0) << made;
      }
      if (measure) {
        const Card_Image probe = Card_Image::Read_File("card.img");
        size = (1u << 20) - probe.Free_Pointer() + Card_Image::Allocated(512 + 64 * probe.Entry_Count()) + 1024 +
               scenario.space_needed;
      }
    }
    const Card_Image before = Card_Image::Read_File("card.img");
    // A card made by whole runs is sound and recovers to itself.
    const Run_Result sound = Program({"--recover"});
    if (before.Entry_Count() != 0 || !scenario.may_leave_empty) {
      EXPECT_NE(sound.out.find("nothing to change"), std::string::npos) << sound;
    }

    std::remove("requests.log");
    const Run_Result whole = Program(scenario.arguments, Path("requests.log").string());
    EXPECT_EQ(whole.status, 0) << whole;
    if (!scenario.journal && !scenario.may_leave_empty) {
      EXPECT_NE(whole.err.find("no room for the catalogue journal"), std::string::npos) << whole;
    }
    const Card_Image after = Card_Image::Read_File("card.img");
    EXPECT_FALSE(Same_Catalogue(before, after));
    const Run_Result itself = Program({"--recover"});
    EXPECT_NE(itself.out.find("nothing to change"), std::string::npos) << itself;

    const std::vector<Request> requests = Read_Log("requests.log");
    Card_Image replayed = before;
    for (const Request &request : requests)
      if (!request.flush)
        replayed.Put(request.address, request.bytes);
    EXPECT_EQ(replayed.bytes(), after.bytes()) << "the log does not replay the run";

    std::vector<Card_Image> states;
    std::vector<Card_Image> cuts; // the states of a cut between two writes
    std::mt19937 random(12345);
    for (Replayed_Write &write : Replay(before, requests, 2, random)) {
      states.push_back(write.cut);
      cuts.push_back(std::move(write.cut));
      for (Card_Image &torn : write.torn)
        states.push_back(std::move(torn));
    }

    // A cut between two writes, and later the header sector lost as well:
    // recovery then has only the catalogue, the journals and the object
    // header sectors.
    const std::size_t cut_states = states.size();
    // (Not after a -f whose empty catalogue had no room for its journal:
    // nothing then tells the discarded objects from kept ones.)
    if (scenario.journal || !scenario.may_leave_empty)
      for (Card_Image &cut : cuts)
        states.push_back(cut.Put(0, Bytes(512, 0)));
    // Torn and with its header lost too (a second fault): recovery may then
    // not know the whole state, but every object it brings back is intact.
    // (A -f run overwrites the journal of its empty catalogue with its own,
    // so there the old objects' copies are all that is left.)
    const std::size_t whole_states = states.size();
    if (!scenario.may_leave_empty)
      for (std::size_t k = 0; k < cut_states; ++k) {
        Card_Image lost = states[k];
        states.push_back(lost.Put(0, Bytes(512, 0)));
      }

    for (std::size_t k = 0; k < states.size(); ++k) {
      const std::string what = scenario.name + " state " + std::to_string(k) +
                               (k < cut_states     ? ""
                                : k < whole_states ? ", header lost"
                                                   : ", torn, header lost");
      states[k].Write_File("card.img");
      const Run_Result listed = Program({"-l"});
      if (listed.status == 0) {
        const bool whole_state = Each_Object_Old_Or_New(states[k], before, after, what + " listed");
        // Without a journal the run itself warned of what a cut could cost.
        if (scenario.journal && !whole_state && !(scenario.may_leave_empty && states[k].Entry_Count() == 0)) {
          EXPECT_NE(listed.err.find("warning"), std::string::npos)
              << what << ": lists a mix of the old and the new state without a word\n"
              << listed;
        }
      }
      const Run_Result recovered = Program({"--recover", "--yes"});
      EXPECT_EQ(recovered.status, 0) << what << "\n" << recovered;
      const Card_Image card = Card_Image::Read_File("card.img");
      // A device that was no card before the run, and that the cut left
      // without anything of the run's, stays as it was: nothing to recover.
      const Bytes signature = {'T', 'e', 's', 'k', 'u', 'C', 'a', 't'};
      if (before.Bytes(0, 8) != signature && card.Bytes(0, 8) != signature) {
        EXPECT_NE(recovered.out.find("nothing to recover"), std::string::npos) << what << "\n" << recovered;
        continue;
      }
      const Run_Result opened = Program({"-l"});
      EXPECT_EQ(opened.status, 0) << what << " after --recover --yes\n" << recovered << opened;
      const bool whole_state = Each_Object_Old_Or_New(card, before, after, what + " recovered");
      if (scenario.journal && k < whole_states) {
        EXPECT_TRUE(whole_state || (scenario.may_leave_empty && card.Entry_Count() == 0))
            << what << ": recovered to neither the old nor the new state\n"
            << recovered;
      }
      const Run_Result again = Program({"--recover"});
      EXPECT_NE(again.out.find("nothing to change"), std::string::npos)
          << what << ": a recovered card does not recover to itself\n"
          << recovered << again;
    }
    const int pages = Try_Pages(scenario, before, after, requests, 4096);
    const int large_pages = scenario.large_pages ? Try_Pages(scenario, before, after, requests, 16384) : 0;
    std::cout << scenario.name << ": " << states.size() << " sector states, " << pages << " page states (4 KB)"
              << (scenario.large_pages ? ", " + std::to_string(large_pages) + " (16 KB)" : std::string()) << "\n";
    return static_cast<int>(states.size()) + pages + large_pages;
  }
};

std::vector<std::string> Adds(int from, int to) {
  std::vector<std::string> arguments;
  for (int k = from; k < to; ++k) {
    arguments.push_back("-c");
    arguments.push_back("ADD TOOL T" + std::to_string(k) + " t" + std::to_string(k) + ".bin");
  }
  return arguments;
}

template <typename T>
std::vector<T> Plus(std::vector<T> a, const std::vector<T> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Ten tools, a file, a UE block, one tool renamed and one deleted: the
// records fill the catalogue's first sector and part of its second.
std::vector<std::vector<std::string>> Used_Card() {
  return {Plus({"-f"}, Adds(0, 10)),
          {"-c", "ADD FILE NOTES 1900 8023 t10.bin", "-c", "ADD UE 3 ue.bin"},
          {"-c", "RENAME TOOL T4 RENAMED"},
          {"-c", "DELETE TOOL T7"}};
}

std::vector<Scenario> Scenarios() {
  return {
      {"ADD", Used_Card(), Plus(Adds(10, 12), {"-c", "ADD TOOL BIG big.bin"})},
      // T0 and T9 have their records in the catalogue's first and second sectors.
      {"DELETE", Used_Card(), {"-c", "DELETE TOOL T0", "-c", "DELETE TOOL T9"}, false, true, 1 << 20, 0, true},
      {"RENAME", Used_Card(), {"-c", "RENAME TOOL T0 ZZZ"}, false, true, 1 << 20, 0, true},
      {"NEW", Used_Card(), {"-c", "NEW DFS DISC BLANK 200K"}},
      // The lowest object, its data not on a page boundary, shares its page
      // with the top of the new objects, and its header sector with their
      // header sectors.
      {"ADD beside a small object", Plus(Used_Card(), {{"-c", "ADD TOOL SMALL t1.bin"}}), Adds(10, 12)},
      {"NEW beside a small object",
       Plus(Used_Card(), {{"-c", "ADD TOOL SMALL t1.bin"}}),
       {"-c", "NEW DFS DISC BLANK 200K"}},
      {"-f with ADDs", Used_Card(), Plus({"-f"}, Adds(10, 12)), true},
      {"-X -f on a blank card", {}, Plus({"-X", "-f"}, Adds(0, 3)), true},
      {"-X -f on a used card", Used_Card(), Plus({"-X", "-f", "-c", "ADD TOOL BIG big.bin"}, Adds(0, 2)), true},
      // The lowest object's header sector right after the one catalogue
      // sector: no free sector for the empty catalogue's journal.
      {"-f, no free sector", {Plus({"-f"}, Adds(0, 4))}, Plus({"-f"}, Adds(4, 5)), true, false, 12288},
      // A card whose free space cannot hold the journal: 1 KB free.
      {"ADD, nearly full card",
       {Plus({"-f"}, Adds(0, 12)), {"-c", "DELETE TOOL T3"}},
       {"-c", "ADD TOOL A0 t0.bin", "-c", "ADD TOOL A1 t0.bin"},
       false,
       false,
       0,
       2 * (1024 + 512)},
      {"DELETE, nearly full card",
       {Plus({"-f"}, Adds(0, 12))},
       {"-c", "DELETE TOOL T0", "-c", "DELETE TOOL T9"},
       false,
       false,
       0},
  };
}

class Crash_States_Of_A_Run : public Crash_States, public testing::WithParamInterface<Scenario> {};

TEST_P(Crash_States_Of_A_Run, EveryStateListsOldOrNewObjectsAndRecoversToOneOfThem) {
  std::cout << Try(GetParam()) << " crash states tried\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, Crash_States_Of_A_Run, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario> &run) {
                           std::string name;
                           for (const char c : run.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           return name;
                         });

// --recover --yes itself cut anywhere, at sector and at page level: the card
// is recovered by the next one. Cut recoveries of a card whose header was
// lost, and of a RENAME cut while it wrote its catalogue, whose journal the
// recovery must not write over before the rename is on the card.
TEST_F(Crash_States, ARecoveryCutShortIsFinishedByTheNextOne) {
  Blank_Card(1 << 20);
  for (const std::vector<std::string> &run : Used_Card())
    ASSERT_EQ(Program(run).status, 0);
  const Card_Image used = Card_Image::Read_File("card.img");
  // The header is lost: every object must come back from the journal.
  Card_Image header_lost = used;
  header_lost.Put(0, Bytes(512, 0));
  // The RENAME's journal is on the card, and the first of the two sectors
  // of its catalogue (the record moves from the first to the second).
  ASSERT_EQ(Program({"-c", "RENAME TOOL T0 ZZZ"}, Path("rename.log").string()).status, 0);
  const Card_Image renamed = Card_Image::Read_File("card.img");
  const std::vector<Request> rename = Read_Log("rename.log");
  ASSERT_TRUE(rename.size() > 3 && rename[1].flush && rename[2].bytes.size() == 1024);
  Card_Image rename_cut = used;
  rename_cut.Put(rename[0].address, rename[0].bytes);
  rename_cut.Put(rename[2].address, Bytes(rename[2].bytes.begin(), rename[2].bytes.begin() + 512));

  // One live object's header sector is lost: recovery keeps the object and
  // writes that sector anew from its record.
  std::uint32_t lost_sector = 0;
  for (const Card_Record &record : used.Records())
    if (record.name == "T5")
      lost_sector = record.address - 512;
  ASSERT_NE(lost_sector, 0u);
  Card_Image sector_lost = used;
  sector_lost.Put(lost_sector, Bytes(512, 0));

  struct Case {
    const char *name;
    const Card_Image &damaged;
    const Card_Image &wanted;
  };
  for (const Case &c :
       {Case{"header lost", header_lost, used}, Case{"RENAME cut in its catalogue", rename_cut, renamed},
        Case{"object header sector lost", sector_lost, used}}) {
    SCOPED_TRACE(c.name);
    c.damaged.Write_File("card.img");
    std::remove("requests.log");
    ASSERT_EQ(Program({"--recover", "--yes"}, Path("requests.log").string()).status, 0);
    ASSERT_EQ(Card_Image::Read_File("card.img").Records(), c.wanted.Records());
    EXPECT_EQ(Card_Image::Read_File("card.img").Sector(lost_sector), used.Sector(lost_sector));
    const std::vector<Request> requests = Read_Log("requests.log");
    std::vector<Card_Image> states;
    Card_Image written = c.damaged;
    for (const Request &request : requests) {
      if (request.flush)
        continue;
      for (std::size_t s = 0; s <= request.bytes.size(); s += 512) {
        // Every sector boundary of every write: the first s bytes arrived.
        Card_Image cut = written;
        states.push_back(cut.Put(request.address,
                                 Bytes(request.bytes.begin(), request.bytes.begin() + static_cast<std::ptrdiff_t>(s))));
      }
      written.Put(request.address, request.bytes);
    }
    const std::size_t sector_states = states.size();
    std::mt19937 random(7);
    for (Page_State &garbled : Page_States(c.damaged, c.wanted, requests, 4096, true, random))
      states.push_back(std::move(garbled.card));
    for (std::size_t k = 0; k < states.size(); ++k) {
      states[k].Write_File("card.img");
      const Run_Result again = Program({"--recover", "--yes"});
      EXPECT_EQ(again.status, 0) << again;
      EXPECT_EQ(Card_Image::Read_File("card.img").Records(), c.wanted.Records())
          << (k < sector_states ? "sector" : "page") << " state " << k << "\n"
          << again;
      const Card_Image card = Card_Image::Read_File("card.img");
      EXPECT_EQ(card.Sector(lost_sector), used.Sector(lost_sector))
          << (k < sector_states ? "sector" : "page") << " state " << k << ": the object header sector\n"
          << again;
      for (const Card_Record &record : c.wanted.Records()) {
        EXPECT_EQ(card.Bytes(record.address, Card_Image::Allocated(record.size)),
                  c.wanted.Bytes(record.address, Card_Image::Allocated(record.size)))
            << (k < sector_states ? "sector" : "page") << " state " << k << ": the data of " << record << "\n"
            << again;
      }
    }
    std::cout << "--recover --yes, " << c.name << ": " << sector_states << " sector states, "
              << states.size() - sector_states << " page states\n";
  }
}

// A RENAME or a DELETE on a card whose ADD was cut short after its journal
// is refused before it writes a byte: --recover finishes the ADD, with the
// objects it added, and only then may the others run.
TEST_F(Crash_States, RunsThatWriteAreRefusedOverACutAdd) {
  Blank_Card(1 << 20);
  for (const std::vector<std::string> &run : Used_Card())
    ASSERT_EQ(Program(run).status, 0);
  const Card_Image before = Card_Image::Read_File("card.img");
  ASSERT_EQ(Program(Plus(Adds(10, 12), {"-c", "ADD TOOL BIG big.bin"}), Path("add.log").string()).status, 0);
  const Card_Image added = Card_Image::Read_File("card.img");
  // Every write up to the journal: the data, the object header sectors,
  // the journal.
  const std::vector<Request> add = Read_Log("add.log");
  Card_Image cut = before;
  for (const Request &request : add) {
    if (request.flush)
      continue;
    cut.Put(request.address, request.bytes);
    if (Bytes(request.bytes.begin(), request.bytes.begin() + 8) == Bytes{'T', 'e', 's', 'k', 'u', 'J', 'n', 'l'})
      break;
  }
  ASSERT_TRUE(Same_Catalogue(cut, before));
  for (const std::vector<std::string> &run : {std::vector<std::string>{"-c", "RENAME TOOL T0 ZZZ"},
                                              {"-c", "DELETE TOOL T0"},
                                              {"-c", "ADD TOOL T0B t0.bin"}}) {
    SCOPED_TRACE(run[1]);
    cut.Write_File("card.img");
    const Run_Result refused = Program(run);
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_NE(refused.err.find("run --recover first"), std::string::npos) << refused;
    EXPECT_EQ(Card_Image::Read_File("card.img").bytes(), cut.bytes()) << "the refused run wrote";
  }
  const Run_Result recovered = Program({"--recover", "--yes"});
  EXPECT_EQ(recovered.status, 0) << recovered;
  const Card_Image finished = Card_Image::Read_File("card.img");
  EXPECT_TRUE(Same_Catalogue(finished, added)) << recovered;
  for (const Card_Record &record : added.Records()) {
    EXPECT_EQ(finished.Bytes(record.address, Card_Image::Allocated(record.size)),
              added.Bytes(record.address, Card_Image::Allocated(record.size)))
        << record;
  }
  EXPECT_EQ(Program({"-c", "RENAME TOOL T0 ZZZ"}).status, 0);
}

// New objects written into the page of the lowest object: its bytes there
// are saved first, and a cut that garbles the page stops every run that
// writes until --recover --yes has written them back.
// Messages as one line each: the program wraps them, prefixed, at 80 columns.
std::string Unwrapped(std::string text) {
  for (std::size_t at; (at = text.find("\nTeskuio: ")) != std::string::npos;)
    text.replace(at, 10, " ");
  return text;
}

TEST_F(Crash_States, AGarbledPageIsWrittenBackBeforeAnyRunWrites) {
  Blank_Card(1 << 20);
  for (const std::vector<std::string> &run : Plus(Used_Card(), {{"-c", "ADD TOOL SMALL t1.bin"}}))
    ASSERT_EQ(Program(run).status, 0);
  const Card_Image before = Card_Image::Read_File("card.img");
  const std::uint32_t page = before.Free_Pointer() / 4096 * 4096;
  ASSERT_NE(page, before.Free_Pointer()) << "the lowest object's header sector must not start a page";
  ASSERT_EQ(Program(Adds(10, 12), Path("add.log").string()).status, 0);
  // The cut: the save and every write before the data, then the data write
  // garbles the page.
  Card_Image cut = before;
  bool saved = false;
  for (const Request &request : Read_Log("add.log")) {
    if (request.flush)
      continue;
    if (request.address < page + 4096 && request.address + request.bytes.size() > page)
      break;
    saved = saved ||
            Bytes(request.bytes.begin(), request.bytes.begin() + 8) == Bytes{'T', 'e', 's', 'k', 'u', 'P', 'a', 'g'};
    cut.Put(request.address, request.bytes);
  }
  ASSERT_TRUE(saved) << "no page save before the write into the shared page";
  cut.Put(page, Bytes(4096, 0xA5));
  cut.Write_File("card.img");
  for (const std::vector<std::string> &run :
       {std::vector<std::string>{"-c", "RENAME TOOL T0 ZZZ"}, {"-c", "ADD TOOL T0B t0.bin"}, {"--reclaim"}}) {
    const Run_Result refused = Program(run);
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_NE(Unwrapped(refused.err).find("run --recover --yes first, which writes them back"), std::string::npos)
        << refused;
    EXPECT_EQ(Card_Image::Read_File("card.img").bytes(), cut.bytes()) << run[0] << " wrote";
  }
  const Run_Result checked = Program({"--check"});
  EXPECT_EQ(checked.status, 1) << checked;
  EXPECT_NE(Unwrapped(checked.err).find("was garbled by a run cut short"), std::string::npos) << checked;
  const Run_Result proposed = Program({"--recover"});
  EXPECT_NE(Unwrapped(proposed.out).find("--yes writes its bytes back"), std::string::npos) << proposed;
  EXPECT_EQ(Card_Image::Read_File("card.img").bytes(), cut.bytes());
  const Run_Result recovered = Program({"--recover", "--yes"});
  EXPECT_EQ(recovered.status, 0) << recovered;
  const Card_Image mended = Card_Image::Read_File("card.img");
  EXPECT_EQ(mended.Bytes(before.Free_Pointer(), page + 4096 - before.Free_Pointer()),
            before.Bytes(before.Free_Pointer(), page + 4096 - before.Free_Pointer()));
  EXPECT_EQ(mended.Records(), before.Records());
  EXPECT_EQ(Program({"--check"}).status, 0);
  EXPECT_EQ(Program({"-c", "RENAME TOOL T0 ZZZ"}).status, 0);
}

// --reclaim cut anywhere. Every state lists each live object of the card
// before once, intact, at its old or its new place (or refuses to be read,
// naming the cut reclaim); the next --reclaim (after --recover --yes, where
// the cut left a catalogue that --check does not find sound) finishes it to
// the layout of the whole run, with every object intact.
class Reclaim_Crash_States : public Crash_States {
protected:
  static std::string Identity(Card_Record record) {
    record.address = 0;
    std::ostringstream text;
    text << record;
    return text.str();
  }

  // The card lists every live object of before once, intact, at its old or
  // its new (after's) address, and no object that before did not hold.
  static void Expect_Live_Objects_Once(const Card_Image &card, const Card_Image &before, const Card_Image &after,
                                       const std::string &what) {
    std::map<std::string, int> listed;
    for (const Listed &object : Objects(card)) {
      bool known = false;
      for (const Listed &old : Objects(before)) {
        if (Identity(old.record) != Identity(object.record) || old.data != object.data)
          continue;
        const bool deleted = (old.record.flags & 1) != 0;
        bool at_new = false;
        for (const Card_Record &moved : after.Records())
          at_new = at_new || (Identity(moved) == Identity(old.record) && moved.address == object.record.address);
        known = object.record.address == old.record.address || (!deleted && at_new);
        if (known)
          break;
      }
      EXPECT_TRUE(known) << what << ": " << object.record << " is not an intact object of the card before";
      if ((object.record.flags & 1) == 0)
        ++listed[Identity(object.record)];
    }
    for (const Card_Record &record : before.Records()) {
      if ((record.flags & 1) == 0) {
        EXPECT_EQ(listed[Identity(record)], 1) << what << ": " << record << " is not listed once";
      }
    }
  }

  void Try_Reclaim(const std::string &name, const std::vector<std::vector<std::string>> &history, std::uint32_t size) {
    SCOPED_TRACE(name);
    Blank_Card(size);
    for (const std::vector<std::string> &run : history)
      ASSERT_EQ(Program(run).status, 0);
    const Card_Image before = Card_Image::Read_File("card.img");
    std::remove("requests.log");
    const Run_Result whole = Program({"--reclaim"}, Path("requests.log").string());
    ASSERT_EQ(whole.status, 0) << whole;
    const Card_Image after = Card_Image::Read_File("card.img");
    Expect_Live_Objects_Once(after, before, after, name + " whole run");
    EXPECT_EQ(Program({"--check"}).status, 0);
    EXPECT_NE(Program({"--recover"}).out.find("nothing to change"), std::string::npos);

    const std::vector<Request> requests = Read_Log("requests.log");
    std::vector<Card_Image> states;
    std::mt19937 random(2024);
    for (Replayed_Write &write : Replay(before, requests, 1, random)) {
      states.push_back(std::move(write.cut));
      states.push_back(std::move(write.torn.front()));
    }
    // Every cut between two writes once more with the header sector lost as
    // well: a move journal is then found where its own free pointer puts it.
    const std::size_t cut_states = states.size();
    for (std::size_t k = 0; k < cut_states; k += 2) {
      Card_Image lost = states[k];
      states.push_back(lost.Put(0, Bytes(512, 0)));
    }
    int refused = 0, recovered_first = 0;
    for (std::size_t k = 0; k < states.size(); ++k) {
      const std::string what = name + " state " + std::to_string(k) + (k < cut_states ? "" : ", header lost");
      states[k].Write_File("card.img");
      const Run_Result listed = Program({"-l"});
      if (listed.status == 0) {
        Expect_Live_Objects_Once(states[k], before, after, what + " listed");
      } else if (k < cut_states) {
        ++refused;
        EXPECT_NE(listed.err.find("a reclaim was cut short"), std::string::npos) << what << "\n" << listed;
        // --check reports it; --recover, a run that only reads and looking
        // inside the card refuse it too, and none of them writes.
        if (refused == 1) {
          for (const std::vector<std::string> &run : {std::vector<std::string>{"--check"},
                                                      {"--recover", "--yes"},
                                                      {"-c", "EXTRACT TOOL T1 out.bin"},
                                                      {"--find", "x"}}) {
            const Run_Result other = Program(run);
            EXPECT_EQ(other.status, 1) << what << "\n" << other;
            EXPECT_NE((other.out + other.err).find("a reclaim was cut short"), std::string::npos) << what << "\n"
                                                                                                  << other;
          }
          EXPECT_EQ(Card_Image::Read_File("card.img").bytes(), states[k].bytes()) << what;
        }
      }
      Run_Result finished = Program({"--reclaim"});
      if (finished.status != 0 && finished.err.find("the card is not sound") != std::string::npos) {
        ++recovered_first;
        const Run_Result recovered = Program({"--recover", "--yes"});
        EXPECT_EQ(recovered.status, 0) << what << "\n" << recovered;
        finished = Program({"--reclaim"});
      }
      EXPECT_EQ(finished.status, 0) << what << "\n" << finished;
      const Card_Image card = Card_Image::Read_File("card.img");
      EXPECT_EQ(card.Records(), after.Records()) << what << ": not the layout of the whole run\n" << finished;
      EXPECT_EQ(card.Free_Pointer(), after.Free_Pointer()) << what;
      Expect_Live_Objects_Once(card, before, after, what + " finished");
      const Run_Result checked = Program({"--check"});
      EXPECT_EQ(checked.status, 0) << what << "\n" << checked;
    }
    // The page model: --check is clean only where every live object is
    // listed once, intact; --reclaim (after --recover --yes where the card
    // is not sound) leaves every one so.
    std::mt19937 noise(4096);
    const std::vector<Page_State> pages = Page_States(before, after, requests, 4096, size >= (1 << 18), noise);
    std::size_t judged = 0;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      if (pages[k].unprotected)
        continue;
      ++judged;
      const std::string what = name + " page state " + std::to_string(k);
      pages[k].card.Write_File("card.img");
      if (const Run_Result checked = Program({"--check"}); checked.status == 0) {
        SCOPED_TRACE("--check finds nothing wrong");
        Expect_Live_Objects_Once(pages[k].card, before, after, what);
      }
      Run_Result finished = Program({"--reclaim"});
      if (finished.status != 0 && finished.err.find("the card is not sound") != std::string::npos) {
        const Run_Result recovered = Program({"--recover", "--yes"});
        EXPECT_EQ(recovered.status, 0) << what << "\n" << recovered;
        finished = Program({"--reclaim"});
      }
      EXPECT_EQ(finished.status, 0) << what << "\n" << finished;
      Expect_Live_Objects_Once(Card_Image::Read_File("card.img"), before, after, what + " finished");
    }
    std::cout << name << ": " << states.size() << " sector states, " << judged << " page states (of " << pages.size()
              << "; the others garble bytes that no journal protects), " << refused << " refused until --reclaim, "
              << recovered_first << " needed --recover --yes first\n";
  }
};

// Each reclaim below, cut at every write: every state holds each live
// object once, and the next reclaim finishes it. One test a card, so that
// they run side by side.

// Ten tools and a large one at the bottom; deleted: the top one, two
// adjacent ones in the middle, and one right above the large one, which
// then moves up by less than its size, in many pieces.
TEST_F(Reclaim_Crash_States, DeletedAtTheTopInTheMiddleAndAboveALargeObject) {
  Try_Reclaim("deleted at the top, in the middle, adjacent, above a large object",
              {Plus(Plus({"-f"}, Adds(0, 10)), {"-c", "ADD TOOL BIG big.bin"}),
               {"-c", "DELETE TOOL T0", "-c", "DELETE TOOL T4", "-c", "DELETE TOOL T5", "-c", "DELETE TOOL T9"}},
              1 << 20);
}

// Deleted at the bottom only: nothing moves, the records go; a card with
// no room for a catalogue journal, one sector for the move journal.
TEST_F(Reclaim_Crash_States, DeletedAtTheBottom) {
  Try_Reclaim("deleted at the bottom", {Plus({"-f"}, Adds(0, 4)), {"-c", "DELETE TOOL T3"}}, 12800);
}

// A nearly full card (one free sector): objects move without a catalogue
// journal.
TEST_F(Reclaim_Crash_States, NearlyFullDeletedInTheMiddle) {
  Try_Reclaim("nearly full, deleted in the middle", {Plus({"-f"}, Adds(0, 4)), {"-c", "DELETE TOOL T1"}}, 12800);
}

// Too little free space to stage the large object: it moves up by less
// than its size in many pieces, each counted in the move journal.
TEST_F(Reclaim_Crash_States, ALargeObjectInPieces) {
  Try_Reclaim("large object in pieces",
              {Plus(Plus({"-f"}, Adds(0, 4)), {"-c", "ADD TOOL BIG big.bin"}),
               {"-c", "DELETE TOOL T2", "-c", "DELETE TOOL T3"}},
              1 << 18);
}

// A large deleted object above small ones: they move straight up, every
// new place above every old one.
TEST_F(Reclaim_Crash_States, SmallObjectsBelowALargeDeletedOne) {
  Try_Reclaim("small objects below a large deleted one",
              {Plus(Plus({"-f", "-c", "ADD TOOL BIG big.bin"}, Adds(0, 4)), {"-c", "ADD TOOL T5 t5.bin"}),
               {"-c", "DELETE TOOL BIG", "-c", "DELETE TOOL T2"}},
              1 << 18);
}

// A reclaim cut short by an earlier version left its move journal right
// below the free pointer: it is still found, and --reclaim finishes it.
TEST_F(Reclaim_Crash_States, AMoveJournalRightBelowTheFreePointerIsFinished) {
  Blank_Card(1 << 18);
  ASSERT_EQ(Program(Plus(Plus({"-f"}, Adds(0, 4)), {"-c", "ADD TOOL BIG big.bin"})).status, 0);
  ASSERT_EQ(Program({"-c", "DELETE TOOL T2", "-c", "DELETE TOOL T3"}).status, 0);
  const Card_Image before = Card_Image::Read_File("card.img");
  ASSERT_EQ(Program({"--reclaim"}, Path("requests.log").string()).status, 0);
  const Card_Image after = Card_Image::Read_File("card.img");
  const std::vector<Request> requests = Read_Log("requests.log");
  // The state after the move journal and the first piece, each flushed.
  Card_Image cut = before;
  std::size_t flushes = 0;
  std::uint32_t journal_place = 0;
  for (const Request &request : requests) {
    if (request.flush && ++flushes == 2)
      break;
    if (!request.flush) {
      if (journal_place == 0)
        journal_place = request.address;
      cut.Put(request.address, request.bytes);
    }
  }
  const std::uint32_t earlier_place = before.Free_Pointer() - 512;
  ASSERT_NE(journal_place, earlier_place);
  cut.Put(earlier_place, cut.Sector(journal_place)).Put(journal_place, Bytes(512, 0));
  cut.Write_File("card.img");
  const Run_Result listed = Program({"-l"});
  EXPECT_NE(listed.err.find("a reclaim was cut short"), std::string::npos) << listed;
  const Run_Result finished = Program({"--reclaim"});
  EXPECT_EQ(finished.status, 0) << finished;
  const Card_Image card = Card_Image::Read_File("card.img");
  EXPECT_EQ(card.Records(), after.Records());
  Expect_Live_Objects_Once(card, before, after, "finished");
  EXPECT_EQ(Program({"--check"}).status, 0);
}

// Small objects between deleted ones move in batches: a reclaim's flushes do
// not grow with the number of objects it moves.
TEST_F(Reclaim_Crash_States, FlushesDoNotGrowWithTheNumberOfObjects) {
  Blank_Card(1 << 20);
  std::vector<std::string> adds = {"-f"}, deletes;
  for (int k = 0; k < 60; ++k) {
    Write_Bytes("s" + std::to_string(k) + ".bin", Pattern(static_cast<std::uint32_t>(300 + 100 * k), k));
    adds.insert(adds.end(), {"-c", "ADD TOOL S" + std::to_string(k) + " s" + std::to_string(k) + ".bin"});
    if (k % 2 == 0)
      deletes.insert(deletes.end(), {"-c", "DELETE TOOL S" + std::to_string(k)});
  }
  ASSERT_EQ(Program(adds).status, 0);
  ASSERT_EQ(Program(deletes).status, 0);
  const Card_Image before = Card_Image::Read_File("card.img");
  const Run_Result reclaimed = Program({"--reclaim"}, Path("requests.log").string());
  ASSERT_EQ(reclaimed.status, 0) << reclaimed;
  const Card_Image after = Card_Image::Read_File("card.img");
  Expect_Live_Objects_Once(after, before, after, "batched");
  EXPECT_EQ(after.Entry_Count(), 30u);
  const std::vector<Request> requests = Read_Log("requests.log");
  const auto flushes = std::count_if(requests.begin(), requests.end(), [](const Request &r) { return r.flush; });
  // A staged batch: its copy with the move journal, the moved bytes with
  // their header sectors, the catalogue commit (journal, catalogue, header),
  // the journal's clear.
  EXPECT_LE(flushes, 6) << "30 objects moved";
}

} // namespace
