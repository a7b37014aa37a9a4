#include <gtest/gtest.h>

#include <string>

#include "services/json_text.h"

namespace {

TEST(JsonString, EscapesEveryByteThatIsNotPrintableAscii) {
  const struct {
    std::string bytes;
    std::string literal;
  } cases[] = {
      {"", R"("")"},
      {"GAMES 1.2", R"("GAMES 1.2")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x1b[2J\n\t\x1f", R"("\u001b[2J\u000a\u0009\u001f")"},
      {"~\x7f\x80\xe9\xff", R"("~\u007f\u0080\u00e9\u00ff")"},
      {"/<>", R"("/<>")"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Json_String(c.bytes), c.literal) << c.literal;
}

TEST(JsonObject, WritesMembersInOrderOnOneLine) {
  EXPECT_EQ(Json_Object().Line(), "{}");
  // 4294967296 is 2 to the 32nd, so Number keeps values wider than 32 bits.
  EXPECT_EQ(Json_Object()
                .Text("type", "DFS DISC")
                .Text("name", "a\"b\n")
                .Number("size", 4294967296u)
                .Null("load")
                .Boolean("deleted", false)
                .Boolean("x", true)
                .Line(),
            R"({"type":"DFS DISC","name":"a\"b\u000a","size":4294967296,"load":null,"deleted":false,"x":true})");
}

} // namespace
