// DELETE and RENAME on a card image: progress lines, the catalogue written
// back sorted, and failing runs that leave the card byte for byte as it was.
#include "e2e/card_run_fixture.h"

namespace {

class Delete_Rename : public Card_Run_Test {
protected:
  // The sample card after the run changed only the records at the given
  // catalogue indexes, listed in the order the catalogue is written.
  static Card_Image Sample_With(const std::vector<Card_Record> &records) {
    Card_Image card = Sample_Card();
    for (std::uint32_t index = 0; index < records.size(); ++index)
      card.Set_Record(index, records[index]);
    return card;
  }
};

TEST_F(Delete_Rename, DeleteMarksTheFoundEntryAndKeepsEverythingElse) {
  const Card_Image card = Sample_Card();
  const Run_Result result = Run_On(
      card, {}, {"DELETE MEDIUM games", "DELETE MEDIUM GAMES", "DELETE FS 5", "DELETE UE 7", "DELETE FILE NOTES"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Banner + Reading + Updating() + Sample_Info() +
                            Executing("Deleting DFS disc 'GAMES'\nDeleting DFS disc 'GAMES'\nDeleting FS ''\n"
                                      "Deleting UE ''\nDeleting file 'notes'\n") +
                            Flush_Catalogue + Finished);
  std::vector<Card_Record> records = card.Records();
  for (const std::uint32_t index : {0u, 4u, 6u, 7u})
    records[index].flags = 1;
  // Free pointer and entry count stay: the header is not rewritten.
  EXPECT_EQ(Card_After().Without_Run_Ids().bytes(),
            Sample_With(records).Put_Journal(1, &card).Without_Run_Ids().bytes());
}

TEST_F(Delete_Rename, RenameChangesOnlyNamesAndSortsTheCatalogue) {
  const Card_Image card = Sample_Card();
  const Run_Result result = Run_On(
      card, {"-l"}, {"RENAME TOOL a Z", "RENAME MEDIUM y B", "RENAME DFS DISC GAMES C", "RENAME FILE notes N%cah"});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.err, "");
  const std::vector<Card_Record> before = card.Records();
  EXPECT_NE(result.out.find(Executing("Renaming tool 'A' to 'Z'\nRenaming tape 'Y' to 'B'\n"
                                      "Renaming DFS disc 'GAMES' to 'C'\nRenaming file 'notes' to 'N%cah'\n") +
                            Flush_Catalogue + "\nCatalogue listing :\n\n"),
            std::string::npos)
      << result;
  // FS 5, tools C, OLD, Z; media B (the tape), C (the disc); UE 7; the file.
  std::vector<Card_Record> after = {before[0], before[2], before[3], before[1],
                                    before[5], before[4], before[6], before[7]};
  after[3].name = "Z";
  after[4].name = "B";
  after[5].name = "C";
  after[7].name = "N%cah"; // stored as written, placeholder characters and all
  EXPECT_EQ(Card_After().Without_Run_Ids().bytes(), Sample_With(after).Put_Journal(1, &card).Without_Run_Ids().bytes());
}

struct Failing_Run {
  std::vector<std::string> script;
  std::string error;
  std::string progress; // what the execute phase printed before the error
};

TEST_F(Delete_Rename, FailingRunsLeaveTheCardUntouched) {
  const Failing_Run runs[] = {
      {{"DELETE TOOL EDIT"}, "line 1.1: a tool named 'EDIT' does not exist", ""},
      {{"DELETE TOOL C", "DELETE TOOL OLD"}, "line 2.1: a tool named 'OLD' does not exist", ""},
      {{"DELETE DFS DISC Y"}, "line 1.1: a DFS disc named 'Y' does not exist", ""},
      {{"DELETE FS 0"}, "line 1.1: an FS #0 does not exist", ""},
      {{"DELETE UE 8"}, "line 1.1: an UE #8 does not exist", ""},
      {{"DELETE TOOL A", "RENAME TOOL C D"},
       "please don't mix DELETE with other commands" + Mixing_Note("line 1.1 (DELETE) and line 2.1 (RENAME)"),
       ""},
      {{"DELETE TOOL A", "NEW DFS DISC Z 100K"},
       "please don't mix ADD and/or NEW with other commands" + Mixing_Note("line 2.1 (NEW) and line 1.1 (DELETE)"),
       ""},
      {{"NEW DFS DISC Z 100K", "RENAME TOOL C D"},
       "please don't mix ADD and/or NEW with other commands" + Mixing_Note("line 1.1 (NEW) and line 2.1 (RENAME)"),
       ""},
      {{"RENAME TOOL A B", "RENAME TOOL B D"}, "line 2.1: a tool named 'B' does not exist", ""},
      {{"RENAME TOOL A B", "RENAME TOOL C B"},
       "line 2.1: a tool named 'B' already exists" + Name_Taken_Note,
       "Renaming tool 'A' to 'B'\n"},
      {{"RENAME TOOL A C", "RENAME TOOL C A"}, "line 1.1: a tool named 'C' already exists" + Name_Taken_Note, ""},
      {{"RENAME TOOL A a"}, "line 1.1: a tool named 'a' already exists" + Name_Taken_Note, ""},
      {{"RENAME DFS DISC GAMES y"}, "line 1.1: a DFS disc named 'y' already exists" + Name_Taken_Note, ""},
      {{"RENAME TOOL OLD NEW"}, "line 1.1: a tool named 'OLD' does not exist", ""},
      {{"DELETE TOOL A", "DELETE TOOL C D"},
       "line 2.1: expected nothing, got 'D' note: names are one word of printable characters; the name here is "
       "'C'",
       ""},
  };
  const Card_Image card = Sample_Card();
  for (const Failing_Run &run : runs) {
    SCOPED_TRACE(run.script.back());
    const Run_Result result = Run_On(card, {}, run.script);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(Messages(result.err), std::vector<std::string>{"fatal error: " + run.error});
    if (!run.progress.empty()) {
      EXPECT_EQ(result.out,
                Banner + Reading + Updating() + Sample_Info() + "\n- Executing commands\n" + run.progress + "\n");
    }
    EXPECT_EQ(Card_After().bytes(), card.bytes());
  }
}

TEST_F(Delete_Rename, FreedNamesCanBeUsedAgainAndRenameSkipsDeletedEntries) {
  // The deleted tool OLD blocks neither a rename to its name nor is found.
  const Card_Image card = Sample_Card();
  const Run_Result result = Run_On(card, {}, {"RENAME TOOL C old"});
  EXPECT_EQ(result.status, 0) << result;
  std::vector<Card_Record> records = card.Records();
  records[2].name = "old";
  std::swap(records[2], records[3]); // equal names: the deleted entry first
  EXPECT_EQ(Card_After().Records(), records);
}

} // namespace
