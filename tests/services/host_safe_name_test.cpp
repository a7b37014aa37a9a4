/*
 * Checks that Host_Safe_Name replaces characters and names a host cannot hold, and that
 * Host_Name_Set numbers names that clash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/host_safe_name.h"

TEST(HostSafeName, ReplacesWhatAHostCannotHold) {
  // Reserved device names gain a trailing '_' in any case, even with an extension, while COM0 and
  // CONSOLE stay; empty, '.' and '..' become '_', and a trailing dot or space becomes '_'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ELITE", "ELITE"},       {"file/txt", "file_txt"}, {"A<B>C:D", "A_B_C_D"}, {"Q?*|\"\\", "Q_____"},
      {"bell\x07", "bell_"},    {"hi\xA0", "hi_"},        {"DOT.", "DOT_"},       {"SPACE ", "SPACE_"},
      {"CON", "CON_"},          {"con", "con_"},          {"Lpt1", "Lpt1_"},      {"COM0", "COM0"},
      {"NUL.txt", "NUL.txt_"},  {"CONSOLE", "CONSOLE"},   {"", "_"},              {".", "_"},
      {"..", "_"},              {"!BOOT", "!BOOT"},       {"$.A", "$.A"},         {"a b", "a b"},
  };
  for (const auto &[name, safe] : cases)
    EXPECT_EQ(Host_Safe_Name(name), safe) << name;
}

TEST(HostSafeName, NumbersNamesThatClash) {
  Host_Name_Set names;
  EXPECT_EQ(names.Take("ELITE"), "ELITE");
  EXPECT_EQ(names.Take("elite"), "elite_2"); // the same file on a host that ignores case
  EXPECT_EQ(names.Take("ELITE_3"), "ELITE_3");
  // Elite clashes with ELITE and, with _2 and _3 both in use, becomes Elite_4.
  EXPECT_EQ(names.Take("Elite"), "Elite_4");
  EXPECT_EQ(names.Take("A/B"), "A_B");
  // A_B clashes with the safe form already taken for A/B.
  EXPECT_EQ(names.Take("A_B"), "A_B_2");
  EXPECT_EQ(names.Take("CON"), "CON_");
}
