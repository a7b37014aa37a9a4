// The rule for every run over a run cut short: a complete journal of a run
// that did not finish is hot, and no run that writes starts on top of it,
// whatever its commands; runs that only read say so and go on. Journals the
// card does not depend on are noted, cleared by --recover --yes, and stop
// nothing.
#include "e2e/card_run_fixture.h"

namespace {

std::string Hex8x(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

class Cut_Run_Guard : public Card_Run_Test {
protected:
  // A card that --check finds sound: tools A, C and a deleted tool OLD.
  static Card_Image Tools_Card() {
    Card_Image card(card_size);
    card.Add_Object(Record(2, 0, "A"), Filled(5000, 0x22));
    card.Add_Object(Record(2, 0, "C"), Filled(100, 0x33));
    card.Add_Object(Record(2, 0, "OLD", 1), Filled(512, 0x34));
    return card;
  }

  // The sample card (with the deleted tool OLD) after a run cut short right
  // after its journal: the run meant to rename A to B and, when adding, to
  // add the tool NEW, whose data and header sector are on the card already.
  struct Cut_Run {
    Card_Image card;
    std::string text; // what every run says of it
  };
  // The sample card with the journal (run 4) of a RENAME of A to B that
  // was cut while it wrote the journal: the old catalogue and header, the
  // journal whole (each test damages it as the cut did); journal: its place.
  static Card_Image Cut_In_Journal(std::uint32_t &journal) {
    const Card_Image before = Tools_Card();
    Card_Image card = before;
    Card_Record renamed = card.Record(0);
    renamed.name = "B";
    card.Set_Record(0, renamed);
    journal = card.Journal_Place(&before);
    card.Put_Journal(4, &before);
    card.Put(0, before.Sector(0)).Put(512, before.Bytes(512, journal - 512));
    return card;
  }

  static Cut_Run Cut(bool adding) {
    const Card_Image before = Tools_Card();
    Card_Image card = before;
    if (adding)
      card.Add_Object(Record(2, 0, "NEW"), Filled(3000, 0x91));
    Card_Record renamed = card.Record(0);
    EXPECT_EQ(renamed.name, "A");
    renamed.name = "B";
    card.Set_Record(0, renamed);
    const std::uint32_t journal = card.Journal_Place(&before);
    card.Put_Journal(7, &before);
    // The old catalogue, over as many sectors as the new one took.
    card.Put(0, before.Sector(0)).Put(512, before.Bytes(512, journal - 512));
    return {card, "a run was cut short after its catalogue journal (run 7, journal at " + Hex8x(journal) + "): " +
                      (adding ? "the objects it added are on the card, but not in its catalogue"
                              : "its changes to the catalogue were not written")};
  }
};

TEST_F(Cut_Run_Guard, NoRunThatWritesStartsOnAHotJournal) {
  Write_Bytes("tool.bin", Filled(700, 0x93));
  struct Writer {
    const char *what;
    std::vector<std::string> options;
    std::vector<std::string> script;
  };
  const std::vector<Writer> writers = {
      {"RENAME", {}, {"RENAME TOOL C D"}},
      {"DELETE", {}, {"DELETE TOOL C"}},
      {"ADD", {}, {"ADD TOOL OTHER tool.bin"}},
      {"NEW", {}, {"NEW DFS DISC BLANK 10K"}},
      {"-f", {"-f"}, {"ADD TOOL OTHER tool.bin"}},
      {"a dry run, as the real run", {"-n"}, {"RENAME TOOL C D"}},
      {"--reclaim", {"--reclaim"}, {}},
  };
  for (const bool adding : {true, false}) {
    const Cut_Run cut = Cut(adding);
    for (const Writer &writer : writers) {
      const Run_Result result = Run_On(cut.card, writer.options, writer.script);
      EXPECT_EQ(result.status, 1) << writer.what << "\n" << result;
      EXPECT_EQ(Messages(result.err),
                std::vector<std::string>{"fatal error: " + cut.text + ": run --recover first, which finishes it"})
          << writer.what << "\n"
          << result;
      EXPECT_EQ(Card_After().bytes(), cut.card.bytes()) << writer.what;
    }
    // Runs that only read say what --recover would finish, and go on.
    for (const std::vector<std::string> &reader :
         {std::vector<std::string>{"-l"}, std::vector<std::string>{"-c", "EXTRACT TOOL C c.bin"}}) {
      const Run_Result result = Run_On(cut.card, reader, {});
      EXPECT_EQ(result.status, 0) << result;
      EXPECT_EQ(Messages(result.err), std::vector<std::string>{"warning: " + cut.text + ": --recover finishes it"})
          << result;
    }
    // Finished, the cut run's changes are all there, and writers start again.
    ASSERT_EQ(Run({"-dcard.img", "--recover", "--yes"}).status, 0);
    const Run_Result listed = Run({"-dcard.img", "-l", "-c", "RENAME TOOL C D"});
    EXPECT_EQ(listed.status, 0) << listed;
    EXPECT_NE(listed.out.find(" B\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.out.find(" A\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.out.find(" NEW\n") != std::string::npos, adding) << listed;
    const Run_Result checked = Run({"-dcard.img", "--check"});
    EXPECT_EQ(checked.status, 0) << checked;
  }
}

// A run cut while it wrote its journal's own sector left a sector with the
// signature and a bad checksum: --check reports it as torn (no finding), and
// runs go on over it.
TEST_F(Cut_Run_Guard, ATornJournalIsReportedAsTorn) {
  std::uint32_t journal = 0;
  Card_Image card = Cut_In_Journal(journal);
  card.Put(journal + 30, {0x5A});

  const Run_Result checked = Run_On(card, {"--check"}, {});
  EXPECT_EQ(checked.status, 0) << checked;
  EXPECT_EQ(checked.err, "") << checked;
  EXPECT_NE(checked.out.find("\nTorn journal      : the catalogue journal sector at " + Hex8x(journal) +
                             " is torn: it has its signature, but its bytes do not match their checksum"),
            std::string::npos)
      << checked;
  const Run_Result renamed_run = Run_On(card, {}, {"RENAME TOOL C D"});
  EXPECT_EQ(renamed_run.status, 0) << renamed_run;
}

// A run cut while it wrote its journal left the card as it was: the
// incomplete journal is noted once by --check (no finding), --reclaim works
// over it, and --recover --yes clears it.
TEST_F(Cut_Run_Guard, AnIncompleteJournalIsNotedAndCleared) {
  std::uint32_t journal = 0;
  Card_Image card = Cut_In_Journal(journal);
  card.Put(journal + 512, {0x5A});
  const std::string stale = "the catalogue journal of run 4 at " + Hex8x(journal) + " is incomplete";

  const Run_Result checked = Run_On(card, {"--check"}, {});
  EXPECT_EQ(checked.status, 0) << checked;
  EXPECT_EQ(checked.err, "") << checked;
  const std::size_t note = checked.out.find("Stale journal     : " + stale);
  EXPECT_NE(note, std::string::npos) << checked;
  EXPECT_EQ(checked.out.find(stale, checked.out.find(stale) + 1), std::string::npos) << "noted once\n" << checked;

  // --recover shows it, writes only with --yes, and then only zeros over it.
  const Run_Result preview = Run({"-dcard.img", "--recover"});
  EXPECT_EQ(preview.status, 0) << preview;
  EXPECT_NE(preview.out.find("Stale journal     : " + stale), std::string::npos) << preview;
  EXPECT_NE(preview.out.find("add --yes to clear the stale journal"), std::string::npos) << preview;
  EXPECT_EQ(Card_After().bytes(), card.bytes());
  const Run_Result cleared = Run({"-dcard.img", "--recover", "--yes"});
  EXPECT_EQ(cleared.status, 0) << cleared;
  std::vector<std::uint8_t> expected = card.bytes();
  std::fill_n(expected.begin() + journal, 512, 0);
  EXPECT_EQ(Card_After().bytes(), expected) << cleared;
  const Run_Result clean = Run({"-dcard.img", "--check"});
  EXPECT_EQ(clean.status, 0) << clean;
  EXPECT_EQ(clean.out.find("Stale journal"), std::string::npos) << clean;
  EXPECT_NE(Run({"-dcard.img", "--recover", "--yes"}).out.find("nothing to change, nothing written"),
            std::string::npos);

  // It stops no run that writes, --reclaim among them.
  EXPECT_EQ(Run_On(card, {}, {"RENAME TOOL C D"}).status, 0) << "a cold journal stops no run";
  const Run_Result reclaimed = Run_On(card, {"--reclaim"}, {});
  EXPECT_EQ(reclaimed.status, 0) << reclaimed;
  EXPECT_NE(reclaimed.out.find("Dropping 1 deleted object"), std::string::npos) << reclaimed;
}

} // namespace
