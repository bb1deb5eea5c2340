// The one escaping of text from outside, and the JSON text made from it.
#include <gtest/gtest.h>

#include "cli/TerminalText.h"
#include "tests/TestSupport.h"

namespace zuv::cli {
namespace {

// What reaches a terminal holds no control character, whether it came as UTF-8 or as bytes
// that are none.
TEST(TerminalText, EscapesEveryControlAndEveryByteThatIsNotUtf8) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"plain/path.zuv", "plain/path.zuv"},
           Case{"\x1b]0;PWNED\a\x1b[2Jdir", "\\x1b]0;PWNED\\x07\\x1b[2Jdir"},
           Case{"line\nforged", "line\\x0aforged"},
           Case{"del\x7f", "del\\x7f"},
           Case{"c1 \xc2\x9b"
                "2J",
                "c1 \\x9b2J"},  // U+009B, the one-byte CSI
           Case{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},  // été €
           Case{"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},                            // not UTF-8
           Case{"\x9b"
                "2J",
                "\\x9b2J"},                                 // a raw C1 byte
           Case{"over\xc0\xaflong", "over\\xc0\\xaflong"},  // an overlong '/'
           Case{"cut \xe2\x82", "cut \\xe2\\x82"},
           Case{"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
           Case{"back\\slash", "back\\slash"},
       }) {
    EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.in;
  }
}

// The image's bytes are Latin-1: the same escaping, with a backslash doubled so that an escape
// in the output can't be mistaken for the bytes of a name.
TEST(TerminalText, ImageBytesAreLatin1) {
  EXPECT_EQ(ShownBytes("\xe9T\xe9\\\x85\x1b"), "\xc3\xa9T\xc3\xa9\\\\\\x85\\x1b");
  EXPECT_EQ(ShownWidth("\xe9T\xe9\\\x85\x1b"), 3u + 2 + 4 + 4);
}

TEST(TerminalText, JsonNeverCarriesInvalidUtf8OrRawControls) {
  if (!test::kOnWindows) {  // there the system's text is in the ANSI code page, always decoded
    EXPECT_EQ(JsonText("CARD \xc3\xa9"), "CARD \xc3\xa9");
    EXPECT_EQ(JsonText("CARD \xe9\xff"), "CARD \xc3\xa9\xc3\xbf");  // as Latin-1
  }
  EXPECT_EQ(JsonForTerminal("{\"a\":\"x\x7f\xc2\x85\xc2\xa0\xc3\xa9\"}"),
            "{\"a\":\"x\\u007f\\u0085\xc2\xa0\xc3\xa9\"}");
}

}  // namespace
}  // namespace zuv::cli
