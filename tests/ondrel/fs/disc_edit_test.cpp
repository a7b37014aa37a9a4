/*
 * Tests the helpers that the DFS and ADFS editors share: wildcard matching, splitting a leading
 * drive number off a name, stepping a BCD counter and turning host file names into names each
 * filing system accepts. Every test is table driven and reports its input when it fails.
 */
#include <gtest/gtest.h>

#include "ondrel/fs/adfs_edit.h"
#include "ondrel/fs/dfs_edit.h"
#include "ondrel/fs/disc_edit.h"

using namespace ondrel;

TEST(DiscEdit, WildcardsMatchAsTheMachineDoes) {
  struct Case {
    const char *pattern, *name;
    bool match;
  };
  // Matching ignores case and must cover the whole name. '*' takes any run, including an empty
  // one; '#' takes exactly one character; '.' matches only itself. So "*A*A" fails on "AXAYB",
  // which does not end in A.
  const std::vector<Case> cases = {
      {"ELITE", "ELITE", true},   {"elite", "ELITE", true},   {"ELITE", "ELITES", false}, {"EL*", "ELITE", true},
      {"*TE", "ELITE", true},     {"*", "", true},            {"*", "X", true},           {"E*E", "EE", true},
      {"E*E", "E", false},        {"#", "X", true},           {"#", "", false},           {"#", "XY", false},
      {"E#ITE", "ELITE", true},   {"E##TE", "ELITE", true},   {"*L*T*", "ELITE", true},   {"*X*", "ELITE", false},
      {"$.*", "$.ELITE", true},   {"*.*", "D.MOA", true},     {"D.MO#", "D.MOA", true},   {"D.MO#", "$.MOA", false},
      {"**A", "BA", true},        {"*A*A", "AXAYB", false},   {"*A*A", "AXAYA", true},    {"", "", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  EXPECT_TRUE(has_wildcards("A*"));
  EXPECT_TRUE(has_wildcards("A#"));
  EXPECT_FALSE(has_wildcards("$.A"));
}

TEST(DiscEdit, DriveNumbersLeadNames) {
  struct Case {
    const char *text;
    std::optional<std::uint32_t> drive;
    const char *rest;
  };
  // Only a colon, one digit and a dot form a drive prefix; otherwise the text stays whole and no
  // drive is given.
  const std::vector<Case> cases = {
      {":2.$.NAME", 2, "$.NAME"}, {":0.NAME", 0, "NAME"}, {"$.NAME", std::nullopt, "$.NAME"},
      {":A.NAME", std::nullopt, ":A.NAME"}, {":2", std::nullopt, ":2"}, {":12.X", std::nullopt, ":12.X"},
  };
  for (const Case &c : cases) {
    const Drive_Name name = split_drive_name(c.text);
    EXPECT_EQ(name.drive, c.drive) << c.text;
    EXPECT_EQ(name.rest, c.rest) << c.text;
  }
}

TEST(DiscEdit, BcdCounters) {
  // Each byte holds two decimal digits: 0x09 carries to 0x10, and 0x99 wraps to 0x00.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> cases = {
      {0x00, 0x01}, {0x09, 0x10}, {0x19, 0x20}, {0x52, 0x53}, {0x99, 0x00}};
  for (const auto &[before, after] : cases)
    EXPECT_EQ(next_bcd(before), after) << int{before};
}

TEST(DiscEdit, HostNamesMadeValidForEachFilingSystem) {
  std::vector<std::uint8_t> dfs = CDFS_Drive(100, "", 0).render(0xE5);
  std::vector<std::uint8_t> adfs = CADFS_Drive(100, 0, 0).render(0xE5);
  CDFS_Editor dfs_editor(dfs);
  CADFS_Editor adfs_editor(adfs);
  struct Case {
    const char *host, *dfs, *adfs;
  };
  // A character the filing system cannot hold becomes '_', one for each byte, so the two bytes
  // above 0x7F give two. A host extension becomes '/' plus whatever fits within seven characters
  // for DFS or ten for ADFS, DFS keeps $, ^ and & where ADFS replaces them, and an empty name
  // becomes "_". Each result must then be accepted by write_file as an empty file.
  const std::vector<Case> cases = {
      {"elite.bas", "$.elite/b", "$.elite/bas"}, {"my file", "$.my_file", "$.my_file"},
      {"a*b#c", "$.a_b_c", "$.a_b_c"},           {"x:y\"z", "$.x_y_z", "$.x_y_z"},
      {"a$b^c&d@e%", "$.a$b^c&d", "$.a_b_c_d_e_"}, {"longername.txt", "$.longern", "$.longername"},
      {"", "$._", "$._"},                        {"caf\xC3\xA9", "$.caf__", "$.caf__"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dfs_editor.name_from_host(c.host), c.dfs) << c.host;
    EXPECT_EQ(adfs_editor.name_from_host(c.host), c.adfs) << c.host;
    EXPECT_TRUE(dfs_editor.write_file({c.dfs, 0, 0, false, {}}, false)) << c.dfs;
    EXPECT_TRUE(adfs_editor.write_file({c.adfs, 0, 0, false, {}}, false)) << c.adfs;
  }
}
