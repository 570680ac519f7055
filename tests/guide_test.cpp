// The guide for Windows users explains every message the program shows, in
// the program's own words: each "Error. ..." text in src/run.cpp starts a
// line of the guide (its fixed part, where a path or a number follows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The string literals of source that start with "Error. ", with adjacent
// literals joined as the compiler joins them. A literal that "+" continues
// gives the fixed part before the path or number.
std::vector<std::string> errorTexts(const std::string& source) {
  std::vector<std::string> texts;
  std::string text;
  bool inLiterals = false;
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '"') {
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] == '\\')
          ++i;
        text.push_back(source[i]);
      }
      inLiterals = true;
    } else if (inLiterals && !std::isspace(static_cast<unsigned char>(c))) {
      if (text.rfind("Error. ", 0) == 0)
        texts.push_back(text);
      text.clear();
      inLiterals = false;
    } else if (c == '\'') {  // '"' is no string
      i = source.find('\'', i + 2);
    } else if (c == '/' && source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
    }
    if (i == std::string::npos)
      break;
  }
  return texts;
}

TEST(WindowsGuide, ExplainsEveryMessageInTheProgramsWords) {
  const std::string source = TEXTMORPH_SOURCE_DIR;
  const std::vector<std::string> texts =
      errorTexts(readFile(source + "/src/run.cpp"));
  // The search itself works: it finds the message of a start without a file.
  ASSERT_NE(std::find(texts.begin(), texts.end(),
                      "Error. Please drop file onto application window (drag "
                      "n' drop)"),
            texts.end());
  // Line starts are found as text after an LF; the first line has one too.
  std::string guide(1, '\n');
  guide += readFile(source + "/docs/windows-guide.txt.in");
  for (const std::string& text : texts) {
    std::string line(1, '\n');
    line += text;
    EXPECT_NE(guide.find(line), std::string::npos)
        << "docs/windows-guide.txt.in has no line starting with: " << text;
  }
}

}  // namespace
