// The three places that list the program's options, the README's table of
// options, --help and the manual page, list the same ones.
#include "support/program_run.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

using Options = std::set<std::string>;

std::string Source_Text(const std::string &relative) {
  std::ifstream stream(std::filesystem::path(TESKUIO_SOURCE_DIR) / relative, std::ios::binary);
  EXPECT_TRUE(stream) << relative;
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// The option at the front of text ("-d<device>" gives "-d"), or empty.
std::string Leading_Option(const std::string &text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] == '-')
    ++end;
  if (end == 0 || end > 2 || end == text.size() || !std::isalpha(static_cast<unsigned char>(text[end])))
    return "";
  // A one-letter option ends after its letter: its value may follow at once.
  if (end == 1)
    return text.substr(0, 2);
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
    ++end;
  return text.substr(0, end);
}

// The options of the README's table of options: each `...` of a row's first
// cell that begins with one, and each option in brackets there.
Options Readme_Options() {
  const std::string text = Source_Text("README.md");
  const std::size_t section = text.find("\n### Options\n");
  EXPECT_NE(section, std::string::npos);
  Options options;
  std::istringstream lines(text.substr(section + 1));
  std::string line;
  std::getline(lines, line); // the heading
  bool table = false;
  while (std::getline(lines, line)) {
    if (line.rfind("|", 0) != 0) {
      if (table)
        break;
      continue;
    }
    table = true;
    const std::string first_cell = line.substr(1, line.find(" | ", 1) - 1);
    for (std::size_t at = 0; at < first_cell.size(); ++at)
      if ((first_cell[at] == '`' || first_cell[at] == '[') && at + 1 < first_cell.size())
        if (const std::string option = Leading_Option(first_cell.substr(at + 1)); !option.empty())
          options.insert(option);
  }
  return options;
}

// The options --help lists: the first word of each line of its list.
Options Help_Options(const std::string &help) {
  const std::size_t start = help.find("[option] is one of :\n");
  const std::size_t end = help.find("\n[x] means");
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  Options options;
  std::istringstream lines(help.substr(start, end - start));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line))
    if (const std::string option = Leading_Option(line); !option.empty())
      options.insert(option);
  return options;
}

// The options of the manual page: the first word of each tagged paragraph
// (.TP) of its section OPTIONS, unescaped.
Options Manual_Options() {
  const std::string text = Source_Text("doc/teskuio.1");
  const std::size_t start = text.find("\n.SH OPTIONS\n");
  const std::size_t end = text.find("\n.SH ", start + 1);
  EXPECT_NE(start, std::string::npos);
  Options options;
  std::istringstream lines(text.substr(start, end - start));
  std::string line;
  bool tagged = false;
  while (std::getline(lines, line)) {
    if (tagged) {
      std::string tag = line.substr(line.find(' ') + 1);
      for (std::size_t at; (at = tag.find("\\-")) != std::string::npos;)
        tag.erase(at, 1);
      const std::string option = Leading_Option(tag);
      EXPECT_FALSE(option.empty()) << "a tagged paragraph of OPTIONS that names no option: " << line;
      options.insert(option);
    }
    tagged = line == ".TP";
  }
  return options;
}

class Documents : public Program_Test {};

TEST_F(Documents, ReadmeHelpAndManualPageListTheSameOptions) {
  const Run_Result help = Run({"--help"});
  ASSERT_EQ(help.status, 0) << help;
  Options help_options = Help_Options(help.out);
  // -s does nothing (it is accepted for compatibility), so --help leaves it out.
  EXPECT_EQ(help_options.count("-s"), 0u);
  help_options.insert("-s");
  const Options readme = Readme_Options(), manual = Manual_Options();
  EXPECT_GT(readme.size(), 15u);
  EXPECT_EQ(readme, help_options) << "the README's table of options, and --help";
  EXPECT_EQ(readme, manual) << "the README's table of options, and the manual page";
  for (const char *option : {"--yes", "--reclaim", "--json", "-n"})
    EXPECT_EQ(readme.count(option), 1u) << option;
}

} // namespace
