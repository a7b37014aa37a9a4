// Whole runs on a card image whose device requests go wrong on purpose (the
// card device's fault seam): every write, flush, read, allocation and open of
// a representative ADD, DELETE and RENAME run fails in turn, is cut short, or
// is the last thing the process does, and the card must end up as it was,
// as the run leaves it, or (only between the catalogue and the header) in a
// state the program refuses and --recover mends; never quietly wrong.
#include "card/card_device.h"
#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "e2e/card_run_fixture.h"
#include "script/command_list.h"
#include "support/forked_run.h"
#include "support/in_process_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Request = Device_Fault::Request;
using Effect = Device_Fault::Effect;

// One representative run: the card before it and its script lines.
struct Representative {
  std::string name;
  Card_Image card;
  std::vector<std::string> script;
  bool writes_header; // the header changes (a new object); else the catalogue is the last write
};

// How a card reads with -l after a run stopped.
enum class Outcome { old_state, new_state, unreadable, other };

const char *Outcome_Text(Outcome outcome) {
  switch (outcome) {
  case Outcome::old_state:
    return "old";
  case Outcome::new_state:
    return "new";
  case Outcome::unreadable:
    return "refused";
  default:
    return "OTHER";
  }
}

class Run_Durability : public Card_Run_Test {
protected:
  void SetUp() override {
    Card_Run_Test::SetUp();
    Enter_Work_Dir();
    Write_Bytes("big.bin", Pattern(5 * 1048576, 1)); // larger than the window: written in 1 MB pieces
    Write_Bytes("small.bin", Pattern(3000, 2));
  }

  static Bytes Pattern(std::uint32_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (std::uint32_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 4093 + seed);
    return bytes;
  }

  static std::vector<Representative> Representatives() {
    Card_Image big_card(8 << 20);
    big_card.Add_Object(Record(1, 5, ""), Filled(16384, 0x11));
    big_card.Add_Object(Record(2, 0, "A"), Filled(5000, 0x22));
    big_card.Add_Object(Record(2, 0, "C"), Filled(100, 0x33));
    big_card.Add_Object(Record(2, 0, "OLD", 1), Filled(512, 0x34));
    big_card.Add_Object(Record(3, 1, "GAMES"), Filled(1024, 0x44));
    big_card.Add_Object(Record(3, 3, "Y"), Filled(600, 0x55));
    big_card.Add_Object(Record(4, 7, ""), Filled(4096, 0x66));
    big_card.Add_Object(Record(5, 0, "notes"), Filled(1000, 0x77));
    // Ten tools after an FS ROM: the tools fill the catalogue's first sector
    // and three records of the second, so renaming A to ZZZ moves records
    // across the sector boundary.
    Card_Image tools(1 << 20);
    tools.Add_Object(Record(1, 5, ""), Filled(16384, 0x11));
    for (char name = 'A'; name <= 'J'; ++name)
      tools.Add_Object(Record(2, 0, std::string(1, name)), Filled(700, static_cast<std::uint8_t>(name)));
    return {
        {"ADD", big_card, {"ADD TOOL BIG big.bin", "ADD FILE NOTE2 1900 8023 small.bin"}, true},
        {"DELETE", Sample_Card(), {"DELETE TOOL A"}, false},
        {"RENAME", tools, {"RENAME TOOL A ZZZ"}, false},
    };
  }

  // Runs the script on card.img with the fault planned: in this process, or
  // in a forked child when the fault ends the process (a stop or a signal).
  static Run_Result Run_Card(const Representative &run, const Device_Fault &fault) {
    const auto body = [&] {
      Script_Commands.Clear();
      Card_Device::Plan_Fault(fault);
      Command_Line command_line;
      std::vector<std::string> arguments{"-dcard.img"};
      for (const std::string &line : run.script) {
        arguments.push_back("-c");
        arguments.push_back(line);
      }
      command_line.Parse_Arguments(arguments);
      Process_Card(command_line.options, command_line.lines);
    };
    const bool ends_process = fault.ordinal != 0 && (fault.effect == Effect::stop || fault.effect == Effect::signal);
    return ends_process ? Run_Forked(body) : Run_In_Process(body);
  }

  // The -l listing of card.img, one line per entry, sorted: how the program
  // reads the card, whatever the order of its records. Nothing for a card
  // the program refuses.
  std::optional<std::vector<std::string>> Listing() {
    const Run_Result result = Run({"-dcard.img", "-l", "-c", "# look"});
    if (result.status != 0)
      return std::nullopt;
    const std::string title = "Catalogue listing :\n\n";
    const std::size_t start = result.out.find(title);
    const std::size_t end = result.out.find("\nFinished !");
    EXPECT_NE(start, std::string::npos) << result;
    std::vector<std::string> lines;
    std::istringstream text(result.out.substr(start + title.size(), end - start - title.size()));
    for (std::string line; std::getline(text, line);)
      if (!line.empty())
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // How -l lists the card before and after the run.
  std::pair<std::vector<std::string>, std::vector<std::string>> Listings(const Card_Image &before,
                                                                         const Card_Image &after) {
    before.Write_File(Path("card.img").string());
    std::vector<std::string> old_listing = *Listing();
    after.Write_File(Path("card.img").string());
    return {std::move(old_listing), *Listing()};
  }

  // Writes the card image and tells how the program reads it.
  Outcome Classify(const Card_Image &card, const std::vector<std::string> &old_listing,
                   const std::vector<std::string> &new_listing) {
    card.Write_File(Path("card.img").string());
    const std::optional<std::vector<std::string>> listing = Listing();
    if (!listing)
      return Outcome::unreadable;
    if (*listing == old_listing)
      return Outcome::old_state;
    if (*listing == new_listing)
      return Outcome::new_state;
    return Outcome::other;
  }

  // The header sector and the catalogue area as long as either catalogue.
  static Bytes Header(const Card_Image &card) { return card.Sector(0); }
  static Bytes Catalogue(const Card_Image &card, std::uint32_t records) {
    return card.Bytes(512, (64 * records + 511) / 512 * 512);
  }

  // What a run leaves when nothing goes wrong, and how many requests of the
  // kind it makes: the first ordinal whose planned failure is never reached.
  std::uint64_t Count(const Representative &run, Request request) {
    for (std::uint64_t n = 1;; ++n) {
      run.card.Write_File(Path("card.img").string());
      if (Run_Card(run, {request, n, Effect::fail}).status == 0 || n > 100)
        return n - 1;
    }
  }

  Card_Image After(const Representative &run) {
    run.card.Write_File(Path("card.img").string());
    const Run_Result result = Run_Card(run, {});
    EXPECT_EQ(result.status, 0) << result;
    return Card_Image::Read_File(Path("card.img").string());
  }
};
// The runs that a planned stop or signal ends, in a forked child each.
using Run_DurabilityDeathTest = Run_Durability;

// A write that fails, or comes back short, ends the run with a fatal error;
// up to the catalogue's write the header and catalogue are as before, and a
// failed header write leaves the new catalogue under the old header.
TEST_F(Run_Durability, EveryFailingWriteIsFatalAndLeavesTheCardAsItWas) {
  for (const Representative &run : Representatives()) {
    SCOPED_TRACE(run.name);
    const Card_Image after = After(run);
    const std::uint32_t records = std::max(run.card.Entry_Count(), after.Entry_Count());
    const std::uint64_t writes = Count(run, Request::write);
    const std::uint64_t catalogue_write = writes - (run.writes_header ? 1 : 0);
    ASSERT_GE(writes, 1u);
    for (std::uint64_t n = 1; n <= writes; ++n) {
      for (const Effect effect : {Effect::fail, Effect::shorten}) {
        SCOPED_TRACE(std::to_string(n) + (effect == Effect::fail ? " fails" : " is cut short"));
        run.card.Write_File(Path("card.img").string());
        const Run_Result result = Run_Card(run, {Request::write, n, effect, 256});
        EXPECT_EQ(result.status, 1) << result;
        EXPECT_EQ(result.err.rfind("\nTeskuio: fatal error: failed to write to flash card @ ", 0), 0u) << result;
        EXPECT_TRUE(result.err.ends_with("\nTeskuio: note: " + std::string(std::strerror(EIO)) + "\n")) << result;
        const Card_Image card = Card_Image::Read_File(Path("card.img").string());
        EXPECT_EQ(card.bytes().size(), run.card.bytes().size());
        if (n < catalogue_write || (n == catalogue_write && effect == Effect::fail)) {
          EXPECT_EQ(Header(card), Header(run.card));
          EXPECT_EQ(Catalogue(card, records), Catalogue(run.card, records));
        } else if (n == catalogue_write) {
          // Half a sector of new records under the old header.
          EXPECT_EQ(Header(card), Header(run.card));
          EXPECT_NE(Catalogue(card, records), Catalogue(run.card, records));
        } else {
          EXPECT_EQ(Catalogue(card, records), Catalogue(after, records));
          EXPECT_EQ(Header(card), effect == Effect::fail ? Header(run.card) : Header(after));
        }
      }
    }
  }
}

TEST_F(Run_Durability, EveryFailingFlushIsFatal) {
  for (const Representative &run : Representatives()) {
    SCOPED_TRACE(run.name);
    const Card_Image after = After(run);
    const std::uint32_t records = std::max(run.card.Entry_Count(), after.Entry_Count());
    const std::uint64_t flushes = Count(run, Request::flush);
    // The page save (the ADD's new objects share a page with the lowest
    // object), object data and then their object header sectors (when there
    // are new objects), journal, catalogue, header (when it changes).
    ASSERT_EQ(flushes, run.writes_header ? 6u : 2u);
    const std::uint64_t catalogue_flush = flushes - (run.writes_header ? 1 : 0);
    for (std::uint64_t n = 1; n <= flushes; ++n) {
      SCOPED_TRACE(n);
      run.card.Write_File(Path("card.img").string());
      const Run_Result result = Run_Card(run, {Request::flush, n, Effect::fail});
      EXPECT_EQ(result.status, 1) << result;
      EXPECT_EQ(result.err, Error_Text("fatal error", "failed to flush flash card at 'card.img'") +
                                "Teskuio: note: " + std::strerror(EIO) + "\n");
      const Card_Image card = Card_Image::Read_File(Path("card.img").string());
      EXPECT_EQ(Catalogue(card, records), Catalogue(n < catalogue_flush ? run.card : after, records));
      EXPECT_EQ(Header(card), Header(n < flushes || !run.writes_header ? run.card : after));
    }
  }
}

// Reads, allocations and opens that fail all end the run before the header
// or the catalogue changes; a run opens the card once.
TEST_F(Run_Durability, FailingReadsAllocationsAndOpensChangeNothing) {
  for (const Representative &run : Representatives()) {
    SCOPED_TRACE(run.name);
    const std::uint32_t records = run.card.Entry_Count() + 2;
    std::vector<std::pair<Device_Fault, std::string>> faults = {
        {{Request::open, 1, Effect::fail}, "cannot access flash card at 'card.img'"},
    };
    for (std::uint64_t n = 1; n <= Count(run, Request::read); ++n)
      faults.push_back({{Request::read, n, Effect::fail}, ""});
    const std::uint64_t allocations = Count(run, Request::allocate);
    EXPECT_EQ(allocations, run.writes_header ? 3u : 2u); // the new objects; header and catalogue; journal
    for (std::uint64_t n = 1; n <= allocations; ++n)
      faults.push_back({{Request::allocate, n, Effect::fail}, "no room left on the file system of 'card.img'"});
    for (const auto &[fault, message] : faults) {
      SCOPED_TRACE(static_cast<int>(fault.request) * 100 + static_cast<int>(fault.ordinal));
      run.card.Write_File(Path("card.img").string());
      const Run_Result result = Run_Card(run, fault);
      EXPECT_EQ(result.status, 1) << result;
      if (message.empty()) {
        EXPECT_EQ(result.err.rfind("\nTeskuio: fatal error: failed to read from flash card @ ", 0), 0u) << result;
      } else {
        EXPECT_EQ(result.err, Error_Text("fatal error", message) +
                                  (fault.request == Request::allocate
                                       ? "Teskuio: note: " + std::string(std::strerror(ENOSPC)) + "\n"
                                       : ""));
      }
      const Card_Image card = Card_Image::Read_File(Path("card.img").string());
      EXPECT_EQ(Header(card), Header(run.card));
      EXPECT_EQ(Catalogue(card, records), Catalogue(run.card, records));
      if (fault.request == Request::allocate && fault.ordinal == 1) {
        EXPECT_EQ(card.bytes(), run.card.bytes()); // not even object data
      }
    }
    EXPECT_EQ(Count(run, Request::open), 1u);
  }
}

// The power-loss table: the run stops after its Nth device write and nothing
// after it reaches the card; then the card is read with -l. A catalogue whose
// write was torn (any set of its sectors new, the header old) is read too.
// Up to the catalogue the card is in its old state, after the header in its
// new one; in between (ADD only) the program may refuse it, and a torn
// catalogue is refused rather than read wrongly.
TEST_F(Run_DurabilityDeathTest, PowerLossLeavesTheOldStateTheNewStateOrARefusal) {
  std::ostringstream table;
  const auto row = [&table](const std::string &run, const std::string &stop, const std::string &what,
                            const std::string &reads) {
    table << std::left << std::setw(8) << run << std::setw(22) << stop << std::setw(26) << what << reads << "\n";
  };
  row("run", "stopped after", "what that write changed", "-l reads the card as");
  for (const Representative &run : Representatives()) {
    SCOPED_TRACE(run.name);
    const Card_Image after = After(run);
    const std::uint32_t records = std::max(run.card.Entry_Count(), after.Entry_Count());
    const auto [old_listing, new_listing] = Listings(run.card, after);
    ASSERT_NE(old_listing, new_listing);

    const std::uint64_t writes = Count(run, Request::write);
    const std::uint64_t catalogue_write = writes - (run.writes_header ? 1 : 0);
    Card_Image previous = run.card;
    for (std::uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(n);
      run.card.Write_File(Path("card.img").string());
      const Run_Result stopped = Run_Card(run, {Request::write, n, Effect::stop});
      ASSERT_EQ(stopped.status, Device_Fault::stop_status) << stopped;
      const Card_Image card = Card_Image::Read_File(Path("card.img").string());
      const Bytes journal_sector = card.Sector(after.Journal_Place(&run.card));
      const bool journal = journal_sector != previous.Sector(after.Journal_Place(&run.card)) &&
                           std::string(journal_sector.begin(), journal_sector.begin() + 8) == "TeskuJnl";
      const char *what = Header(card) != Header(previous)                           ? "header"
                         : Catalogue(card, records) != Catalogue(previous, records) ? "catalogue"
                         : journal                                                  ? "journal"
                                                                                    : "object data";
      previous = card;
      const Outcome outcome = Classify(card, old_listing, new_listing);
      row(run.name, "write " + std::to_string(n) + " of " + std::to_string(writes), what, Outcome_Text(outcome));
      if (n < catalogue_write) {
        EXPECT_EQ(outcome, Outcome::old_state);
      } else if (n == catalogue_write && run.writes_header) {
        EXPECT_TRUE(outcome == Outcome::old_state || outcome == Outcome::unreadable);
      } else {
        EXPECT_EQ(outcome, Outcome::new_state);
      }
      if (n == writes) { // every object's data is on the card before a record names it
        EXPECT_EQ(card.Without_Run_Ids().bytes(), after.Without_Run_Ids().bytes());
      }
    }

    const std::uint32_t sectors = static_cast<std::uint32_t>(Catalogue(after, records).size() / 512);
    for (std::uint32_t mask = 1; mask + 1 < (1u << sectors); ++mask) {
      Card_Image torn = run.card;
      for (std::uint32_t s = 0; s < sectors; ++s)
        if ((mask >> s & 1) != 0)
          torn.Put(512 + 512 * s, after.Sector(512 + 512 * s));
      const Outcome outcome = Classify(torn, old_listing, new_listing);
      std::string which;
      for (std::uint32_t s = 0; s < sectors; ++s)
        if ((mask >> s & 1) != 0)
          which += (which.empty() ? "" : ",") + std::to_string(s + 1);
      row(run.name, "torn catalogue write", "sector " + which + " of " + std::to_string(sectors) + " new",
          Outcome_Text(outcome));
      EXPECT_NE(outcome, Outcome::other) << mask;
    }
  }
  std::cout << "Power-loss table:\n" << table.str();
}

// The power-loss experiment again, each stopped run followed by --recover
// --yes: the card then reads in its old state up to the journal's write and
// in its new state, names and deleted flags included, from it on; a torn
// catalogue under the old header is rebuilt in its new state too.
TEST_F(Run_DurabilityDeathTest, PowerLossThenRecoverGivesTheOldStateOrTheNewState) {
  std::ostringstream table;
  const auto row = [&table](const std::string &run, const std::string &stop, const std::string &check,
                            const std::string &reads) {
    table << std::left << std::setw(8) << run << std::setw(42) << stop << std::setw(14) << check << reads << "\n";
  };
  row("run", "stopped after", "--check", "-l after --recover --yes reads");
  const auto recover = [this](const Card_Image &card, const std::vector<std::string> &old_listing,
                              const std::vector<std::string> &new_listing, std::string &check) {
    card.Write_File(Path("card.img").string());
    // The summary's count: the made-up object data has findings of its own
    // (discs of filler bytes), so what matters is how the count changes.
    const Run_Result checked = Run({"-dcard.img", "--check"});
    const std::size_t summary = checked.out.rfind(": ");
    check = summary == std::string::npos ? "?" : checked.out.substr(summary + 2);
    if (const std::size_t end = check.find('\n'); end != std::string::npos)
      check.erase(end);
    const Run_Result recovered = Run({"-dcard.img", "--recover", "--yes"});
    EXPECT_EQ(recovered.status, 0) << recovered;
    return Classify(Card_Image::Read_File(Path("card.img").string()), old_listing, new_listing);
  };
  for (const Representative &run : Representatives()) {
    SCOPED_TRACE(run.name);
    const Card_Image after = After(run);
    const std::uint32_t records = std::max(run.card.Entry_Count(), after.Entry_Count());
    const auto [old_listing, new_listing] = Listings(run.card, after);

    const std::uint64_t writes = Count(run, Request::write);
    const std::uint64_t journal_write = writes - (run.writes_header ? 2 : 1);
    for (std::uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(n);
      run.card.Write_File(Path("card.img").string());
      ASSERT_EQ(Run_Card(run, {Request::write, n, Effect::stop}).status, Device_Fault::stop_status);
      std::string check;
      const Outcome outcome =
          recover(Card_Image::Read_File(Path("card.img").string()), old_listing, new_listing, check);
      const char *what = n < journal_write ? "object data" : n == journal_write ? "journal" : "catalogue or header";
      row(run.name, "write " + std::to_string(n) + " of " + std::to_string(writes) + " (" + what + ")", check,
          Outcome_Text(outcome));
      EXPECT_EQ(outcome, n < journal_write ? Outcome::old_state : Outcome::new_state);
    }

    // The journal is on the card before the catalogue's first sector is.
    run.card.Write_File(Path("card.img").string());
    ASSERT_EQ(Run_Card(run, {Request::write, journal_write, Effect::stop}).status, Device_Fault::stop_status);
    const Card_Image journalled = Card_Image::Read_File(Path("card.img").string());
    const std::uint32_t sectors = static_cast<std::uint32_t>(Catalogue(after, records).size() / 512);
    for (std::uint32_t mask = 1; mask + 1 < (1u << sectors); ++mask) {
      Card_Image torn = journalled;
      for (std::uint32_t s = 0; s < sectors; ++s)
        if ((mask >> s & 1) != 0)
          torn.Put(512 + 512 * s, after.Sector(512 + 512 * s));
      SCOPED_TRACE(mask);
      std::string check;
      const Outcome outcome = recover(torn, old_listing, new_listing, check);
      row(run.name, "torn catalogue " + std::to_string(mask), check, Outcome_Text(outcome));
      EXPECT_EQ(outcome, Outcome::new_state);
    }
  }
  std::cout << "Power loss, then recovery:\n" << table.str();
}

// Interrupt, termination, hang-up and a closed pipe wait while the journal,
// the catalogue and the header are written: a run that gets one there still
// leaves the card in its new state; before that it ends at once and leaves
// the old one.
TEST_F(Run_DurabilityDeathTest, SignalsWaitUntilTheHeaderIsFlushed) {
  const Representative run = Representatives().front();
  const Card_Image after = After(run);
  const std::uint32_t records = after.Entry_Count();
  const std::uint64_t writes = Count(run, Request::write);
  const std::uint64_t journal_write = writes - 2;
  const auto check = [&](std::uint64_t n, int signal_number) {
    SCOPED_TRACE(std::to_string(n) + " " + std::to_string(signal_number));
    run.card.Write_File(Path("card.img").string());
    const Run_Result result = Run_Card(run, {Request::write, n, Effect::signal, UINT32_MAX, signal_number});
    EXPECT_EQ(result.status, 128 + signal_number) << result;
    const Card_Image card = Card_Image::Read_File(Path("card.img").string());
    const Card_Image &expected = n < journal_write ? run.card : after;
    EXPECT_EQ(Header(card), Header(expected));
    EXPECT_EQ(Catalogue(card, records), Catalogue(expected, records));
    if (n >= journal_write) {
      EXPECT_NE(result.out.find("- Flushing flash card global header\n- Flushing done\n"), std::string::npos);
    }
  };
  for (std::uint64_t n = 1; n <= writes; ++n)
    check(n, SIGTERM);
  for (int signal_number : {SIGINT, SIGHUP, SIGPIPE})
    check(journal_write, signal_number);
}

} // namespace

namespace {

// With -f the empty catalogue goes to the card before any new object, and
// signals wait from then on: a signal at any write of such a run still
// leaves the card in its new state, never old records over new data.
TEST_F(Run_DurabilityDeathTest, SignalsWaitThroughoutADiscardingRun) {
  const Card_Image card = Sample_Card();
  const auto run = [&](const Device_Fault &fault) {
    card.Write_File(Path("card.img").string());
    return Run_Forked([&] {
      Script_Commands.Clear();
      Card_Device::Plan_Fault(fault);
      Command_Line command_line;
      command_line.Parse_Arguments({"-dcard.img", "-f", "-c", "ADD TOOL SMALL small.bin"});
      Process_Card(command_line.options, command_line.lines);
    });
  };
  ASSERT_EQ(run({}).status, 0);
  const Card_Image after = Card_Image::Read_File(Path("card.img").string());
  std::uint64_t writes = 0;
  while (run({Request::write, writes + 1, Effect::fail}).status != 0)
    ASSERT_LT(++writes, 100u);
  ASSERT_GE(writes, 6u); // journal, zeros, header of the empty catalogue; data, header sector, ...
  for (std::uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    const Run_Result result = run({Request::write, n, Effect::signal, UINT32_MAX, SIGINT});
    EXPECT_EQ(result.status, 128 + SIGINT) << result;
    const Card_Image stopped = Card_Image::Read_File(Path("card.img").string());
    EXPECT_EQ(stopped.Records(), after.Records());
    EXPECT_EQ(stopped.Free_Pointer(), after.Free_Pointer());
  }
}

} // namespace
