#include "digest/glob.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "digest/algorithms.h"
#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

using testing::TempDir;
using testing::WriteFile;
using Paths = std::vector<std::string>;

// std::string orders as unsigned bytes: the sort of GetFileList relies on it.
static_assert(std::char_traits<char>::lt('\x7f', '\x80'));
static_assert(std::char_traits<char>::lt('a', '\xff'));
static_assert(std::string_view("a") < std::string_view("\xff"));

struct MatchCase {
  std::string element;
  std::string name;
  bool matches;
};

TEST(MatchName, Table) {
  const MatchCase cases[] = {
      // Literal bytes, case-sensitive; the empty element matches nothing.
      {"a", "a", true},
      {"a", "A", false},
      {"a", "ab", false},
      {"ab", "a", false},
      {"", "a", false},
      {"]", "]", true},
      {"^a", "^a", true},
      {"!", "!", true},
      {"a]b", "a]b", true},
      {"\xff", "\xff", true},  // bytes outside classes need not be UTF-8
      // Stars, also at the front, the end and in a row.
      {"*", "abc", true},
      {"*", ".hidden", true},
      {"**", "x", true},
      {"a*", "a", true},
      {"a*", "ab", true},
      {"a*", "ba", false},
      {"*b", "ab", true},
      {"*b", "abb", true},
      {"*b", "ba", false},
      {"a**b", "ab", true},
      {"a*b*c", "abxbxc", true},
      {"a*b*c", "abxbxcx", false},
      {"*a", "aaa", true},
      {"*.txt", ".h.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "txt", false},
      {"*x*", "x", true},
      // "?": one UTF-8 character; an invalid byte is one character.
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"?", "\xff", true},
      {"?", "\xe2\x82", false},  // a cut-off sequence: two characters
      {"??", "\xe2\x82", true},
      {"??", "\xc3\xa9\xa9", true},  // "é" and a stray continuation byte
      {"?h", ".h", true},
      {"*\xc3\xa9", "a\xc3\xa9", true},
      // Classes: items, ranges on code points, negation, escapes.
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[^abc]", "d", true},
      {"[^abc]", "a", false},
      {"[a-c]", "b", true},
      {"[a-c]", "B", false},
      {"[c-a]", "b", false},
      {"[c-a]", "c", false},
      {"[!a]", "!", true},
      {"[!a]", "b", false},
      {"[^^]", "^", false},
      {"[[]", "[", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[?]", "a", false},
      {"[*]*", "*abc", true},
      {"a[*]b", "axb", false},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[\\\\]", "\\", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"[\xc3\xa9]", "\xc3\xa9", true},
      {"[\xc3\xa9]", "\xc3", false},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},  // U+00E0 to U+00FF
      {"[\xc3\xa0-\xc3\xbf]", "z", false},
      {"[^a]", "\xc3\xa9", true},  // one character of two bytes
      {"[^a]", "\xff", true},
      {"[\xef\xbf\xbd]", "\xff", true},  // an invalid byte is U+FFFD
      {"[\xef\xbf\xbd]", "\xc3\xa9", false},
      {"[\xf0\x9f\x98\x80]", "\xf0\x9f\x98\x80", true},
      // Escapes outside classes take one byte literally.
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?", "?", true},
      {"\\?", "a", false},
      {"\\[", "[", true},
      {"a\\b", "ab", true},
      {"\\\\", "\\", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axxb", false},
      // A run is placed at its first fit and never moved: here "?\xac" is
      // first placed over the whole of U+20AC, and the last run has no byte
      // left, although a later place for the first run would leave one.
      {"*?\xac*\xac", "\xe2\x82\xac\xac", false},
      {"*?\xac\xac", "\xe2\x82\xac\xac", true},
      // The last run must end at the name's end, and is tried further on.
      {"*?b", "\xc3\xa9xb", true},
      {"*[a-z]", "\xc3\xa9z", true},
      // Malformed elements match nothing.
      {"[a", "[a", false},
      {"a\\", "a\\", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchName(c.element, c.name), c.matches)
        << "element \"" << c.element << "\", name \"" << c.name << "\"";
  }
}

// The placement rule written out plainly, over tokens that a
// random generator also renders as element text: MatchName must agree with
// it, fast paths included.
struct Token {
  enum Kind { kStar, kByte, kAnyChar, kClass } kind;
  std::string text;           // as written in the element
  unsigned char byte = 0;     // kByte
  bool negated = false;       // kClass
  std::vector<std::pair<char32_t, char32_t>> ranges;  // kClass
};

size_t ReferenceFit(const std::vector<Token>& run, std::string_view name,
                    size_t pos) {
  for (const Token& token : run) {
    if (pos >= name.size()) return std::string_view::npos;
    if (token.kind == Token::kByte) {
      if (static_cast<unsigned char>(name[pos]) != token.byte) {
        return std::string_view::npos;
      }
      ++pos;
      continue;
    }
    const DecodedChar c = DecodeUtf8(name, pos);
    if (token.kind == Token::kClass) {
      bool covered = false;
      for (const auto& [first, last] : token.ranges) {
        covered = covered || (first <= c.code_point && c.code_point <= last);
      }
      if (covered == token.negated) return std::string_view::npos;
    }
    pos += c.length;
  }
  return pos;
}

bool ReferenceMatch(const std::vector<Token>& tokens, std::string_view name) {
  if (tokens.empty()) return false;
  struct Run {
    bool star_before;
    std::vector<Token> items;
  };
  std::vector<Run> runs;
  bool star = false;
  for (const Token& token : tokens) {
    if (token.kind == Token::kStar) {
      star = true;
    } else if (runs.empty() || star) {
      runs.push_back({star, {token}});
      star = false;
    } else {
      runs.back().items.push_back(token);
    }
  }
  size_t pos = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool more_follows = i + 1 < runs.size() || star;
    bool taken = false;
    for (size_t at = pos; at <= name.size(); ++at) {
      if (at > pos && !runs[i].star_before) break;
      const size_t end = ReferenceFit(runs[i].items, name, at);
      if (end != std::string_view::npos &&
          (more_follows || end == name.size())) {
        pos = end;
        taken = true;
        break;
      }
    }
    if (!taken) return false;
  }
  return star || pos == name.size();
}

TEST(MatchName, AgreesWithThePlacementRuleOnRandomElements) {
  uint32_t seed = 12345;
  const auto next = [&](uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  // Name pieces: ASCII, "é" (C3 A9), "€" (E2 82 AC), and stray bytes.
  const std::vector<std::string> pieces = {"a", "b", "a", "b", "*", "\xc3\xa9",
                                           "\xe2\x82\xac", "\xa9", "\xac",
                                           "\xff", "\xe2\x82"};
  const std::vector<Token> choices = {
      {Token::kStar, "*"},
      {Token::kStar, "*"},
      {Token::kByte, "a", 'a'},
      {Token::kByte, "b", 'b'},
      {Token::kByte, "a", 'a'},
      {Token::kByte, "\\*", '*'},
      {Token::kByte, "\xac", 0xAC},
      {Token::kByte, "\xc3", 0xC3},
      {Token::kAnyChar, "?"},
      {Token::kClass, "[ab]", 0, false, {{'a', 'a'}, {'b', 'b'}}},
      {Token::kClass, "[^a]", 0, true, {{'a', 'a'}}},
      {Token::kClass, "[\xc3\xa0-\xe2\x82\xac]", 0, false, {{0xE0, 0x20AC}}},
      {Token::kClass, "[\xef\xbf\xbd]", 0, false, {{0xFFFD, 0xFFFD}}},
      {Token::kClass, "[*\\]]", 0, false, {{'*', '*'}, {']', ']'}}},
  };
  int matches = 0;
  for (int round = 0; round < 200000; ++round) {
    std::vector<Token> tokens;
    std::string element;
    for (uint32_t n = next(6); n > 0; --n) {
      tokens.push_back(choices[next(choices.size())]);
      element += tokens.back().text;
    }
    std::string name;
    for (uint32_t n = next(7) + 1; n > 0; --n) name += pieces[next(pieces.size())];
    const bool expected = ReferenceMatch(tokens, name);
    matches += expected;
    ASSERT_EQ(MatchName(element, name), expected)
        << "element \"" << element << "\", name \"" << name << "\"";
  }
  EXPECT_GT(matches, 10000);  // the cases are not all trivial misses
}

TEST(MatchName, CostStaysProportionalToNameTimesElement) {
  // Patterns that make a backtracking matcher take exponential time.
  const std::string name(4096, 'a');
  std::string literal_runs, char_runs;
  for (int i = 0; i < 200; ++i) {
    literal_runs += "*a";
    char_runs += "*?";
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchName(literal_runs + "*b", name));
  EXPECT_FALSE(MatchName(char_runs + "b", name));
  EXPECT_TRUE(MatchName(char_runs + "a", name));
  EXPECT_FALSE(MatchName(char_runs + "[^a]", name));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ElementWellFormed, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},          {"a", true},        {"*", true},
      {"]", true},         {"^", true},        {"a]", true},
      {"[a]", true},       {"[^a]", true},     {"[^^]", true},
      {"[[]", true},       {"[\\]]", true},    {"[\\-]", true},
      {"[a\\-]", true},    {"[a-\\]]", true},  {"[*?]", true},
      {"\\\\", true},      {"\\*", true},      {"\xff", true},
      {"[\xef\xbf\xbd]", true},
      {"[", false},        {"[]", false},      {"[^]", false},
      {"[a", false},       {"[-a]", false},    {"[a-]", false},
      {"a\\", false},      {"[^", false},      {"[a-", false},
      {"[]a]", false},     {"[^]a]", false},   {"[a-b-c]", false},
      {"[a--]", false},    {"[\\", false},     {"[a\\]", false},
      {"[\xff]", false},   {"[a-\xff]", false}, {"[\\\xff]", false},
      {"[\xc3]", false},   {"\\", false},
  };
  for (const auto& [element, well_formed] : cases) {
    EXPECT_EQ(ElementWellFormed(element), well_formed) << element;
  }
}

void MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error(path);
}

void MakeSymbolicLink(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) {
    throw std::runtime_error(path);
  }
}

// Changes the working directory for the life of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path)
      : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (chdir(path.c_str()) != 0) throw std::runtime_error(path);
  }
  ~WorkingDirectory() {
    if (fchdir(saved_) != 0) std::abort();
    close(saved_);
  }

 private:
  int saved_;
};

// T/w is the working directory of the cases:
//   w/  a.txt b.txt B.txt .h.txt a1.txt a[1].txt ab a\b !a -  c.txt/
//       sub/{x.txt,y.log} .d/x.txt su[b/x.txt y/f1 ln -> sub
//       x -> ../elsewhere/inner  dangling -> missing
//   elsewhere/inner/  elsewhere/y/e1
//   u/  az \x7fz éz \xffz
//   up.c
class Expansion : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string w = root_ / "w";
    MakeDirectory(w);
    for (const char* name : {"a.txt", "b.txt", "B.txt", ".h.txt", "a1.txt",
                             "a[1].txt", "ab", "a\\b", "!a", "-"}) {
      WriteFile(w + "/" + name, name);
    }
    for (const char* dir : {"c.txt", "sub", ".d", "su[b", "y"}) {
      MakeDirectory(w + "/" + dir);
    }
    for (const char* file : {"sub/x.txt", "sub/y.log", ".d/x.txt",
                             "su[b/x.txt", "y/f1"}) {
      WriteFile(w + "/" + file, file);
    }
    MakeSymbolicLink("sub", w + "/ln");
    MakeSymbolicLink("../elsewhere/inner", w + "/x");
    MakeSymbolicLink("missing", w + "/dangling");
    MakeDirectory(root_ / "elsewhere");
    MakeDirectory(root_ / "elsewhere/inner");
    MakeDirectory(root_ / "elsewhere/y");
    WriteFile(root_ / "elsewhere/y/e1", "");
    MakeDirectory(root_ / "u");
    for (const char* name : {"az", "\x7fz", "\xc3\xa9z", "\xffz"}) {
      WriteFile(root_ / (std::string("u/") + name), "");
    }
    WriteFile(root_ / "up.c", "");
  }

  Paths List(const Paths& arguments) {
    const WorkingDirectory in(root_ / "w");
    return GetFileList(arguments).paths;
  }

  TempDir root_;
};

TEST_F(Expansion, Table) {
  const std::string abs = root_.path();  // mkdtemp's path is clean
  const Paths all_txt = {".h.txt", "B.txt",  "a.txt", "a1.txt",
                         "a[1].txt", "b.txt", "c.txt"};
  const struct {
    Paths arguments;
    Paths expected;
  } cases[] = {
      // Pooled, sorted as bytes, without duplicates; plain paths as typed.
      {{"b.txt", "a.txt", "a.txt"}, {"a.txt", "b.txt"}},
      {{"a.txt", "./a.txt"}, {"./a.txt", "a.txt"}},
      {{"a.txt", "B.txt"}, {"B.txt", "a.txt"}},
      {{"*", "a.txt"},
       {"!a", "-", ".d", ".h.txt", "B.txt", "a.txt", "a1.txt", "a[1].txt",
        "a\\b", "ab", "b.txt", "c.txt", "dangling", "ln", "su[b", "sub", "x",
        "y"}},
      {{"../u/*"}, {"../u/az", "../u/\x7fz", "../u/\xc3\xa9z", "../u/\xffz"}},
      // Hidden names take part; "." and ".." never do.
      {{"*.txt"}, all_txt},
      {{".*"}, {".d", ".h.txt"}},
      {{"*/.."}, {}},
      {{"./*.txt"}, all_txt},
      {{"../*.c"}, {"../up.c"}},
      {{abs + "/w/sub//*.log"}, {abs + "/w/sub/y.log"}},
      {{abs + "/w/../w/./sub/*.log"}, {abs + "/w/sub/y.log"}},
      // A special byte right after the root, each spelling on its own.
      {{"/t[m]p"}, {"/tmp"}},
      {{"/[t]mp"}, {"/tmp"}},
      {{"//t[m]p"}, {"/tmp"}},
      {{"/../t[m]p"}, {"/tmp"}},
      {{"./sub/../sub//*.log", "sub/./*.log"}, {"sub/y.log"}},
      {{"../w/a.*"}, {"../w/a.txt"}},
      // x leads elsewhere: listed through x, named beside the working dir.
      {{"x/../y/*"}, {"y/e1"}},
      {{"y/*"}, {"y/f1"}},
      {{"sub/*"}, {"sub/x.txt", "sub/y.log"}},
      {{"*/x.txt"}, {".d/x.txt", "ln/x.txt", "su[b/x.txt", "sub/x.txt"}},
      {{"*/*.log"}, {"ln/y.log", "sub/y.log"}},
      {{"*/*/*"}, {}},
      // Classes, ranges, escapes.
      {{"a[1].txt"}, {"a1.txt"}},
      {{"a\\[1].txt"}, {"a[1].txt"}},
      {{"a\\b"}, {"ab"}},
      {{"a\\\\b"}, {"a\\b"}},
      {{"[!a]*"}, {"!a", "a.txt", "a1.txt", "a[1].txt", "a\\b", "ab"}},
      {{"[^a]*.txt"}, {".h.txt", "B.txt", "b.txt", "c.txt"}},
      {{"[a-c].txt"}, {"a.txt", "b.txt", "c.txt"}},
      {{"[c-a].txt"}, {}},
      {{"?.txt"}, {"B.txt", "a.txt", "b.txt", "c.txt"}},
      {{"../u/?z"}, {"../u/az", "../u/\x7fz", "../u/\xc3\xa9z", "../u/\xffz"}},
      {{"../u/[^a]z"}, {"../u/\x7fz", "../u/\xc3\xa9z", "../u/\xffz"}},
      {{"../u/[\xc3\xa9]z"}, {"../u/\xc3\xa9z"}},
      {{"../u/[\xef\xbf\xbd]z"}, {"../u/\xffz"}},
      {{"su\\[b/x.txt"}, {"su[b/x.txt"}},
      // Malformed anywhere: nothing, even where a literal reading would
      // find an entry (su[b exists).
      {{"["}, {}},
      {{"[]"}, {}},
      {{"[^]"}, {}},
      {{"[a"}, {}},
      {{"[-a]"}, {}},
      {{"[a-]"}, {}},
      {{"a\\"}, {}},
      {{"x*/["}, {}},
      {{"[/]"}, {}},
      {{"a\\/b"}, {}},
      {{"su[b/x.txt"}, {}},
      {{"su[b/*"}, {}},
      {{"*/x.txt/["}, {}},
      {{"[", "a.txt"}, {"a.txt"}},  // the other arguments still count
      // Empty elements, trailing "/", the empty argument, "-".
      {{"*/"}, {}},
      {{"*//x.txt"}, {}},
      {{"sub//*"}, {"sub/x.txt", "sub/y.log"}},
      {{"sub/"}, {"sub/"}},
      {{"a.txt/"}, {}},
      {{""}, {}},
      {{"-"}, {"-"}},
      {{"../-"}, {}},
      // Plain paths: a directory and a dangling link are given too.
      {{"c.txt", "dangling", "missing"}, {"c.txt", "dangling"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) {
      shown += " '" + argument + "'";
    }
    EXPECT_EQ(List(c.arguments), c.expected) << shown;
  }
}

TEST_F(Expansion, UnreadableDirectoryContributesNothing) {
  ASSERT_EQ(chmod((root_ / "w/.d").c_str(), 0311), 0);  // search, no read
  // Root reads every directory: look as an unprivileged user, in a child.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const auto look_unprivileged = [this] {
    testing::DropRootPrivileges();
    const bool listed =
        List({"*/x.txt"}) == Paths{"ln/x.txt", "su[b/x.txt", "sub/x.txt"} &&
        List({".d/*"}).empty() &&
        List({".d/x.txt"}) == Paths{".d/x.txt"};  // plain: only lstat
    _exit(listed ? 0 : 1);
  };
  EXPECT_EXIT(look_unprivileged(),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Expansion, NestingLimit) {
  const WorkingDirectory in(root_ / "w");
  // "*/x.txt" needs one level below the one it is given.
  EXPECT_EQ(ExpandPattern("*/x.txt", kMaxNesting - 2).paths.size(), 4u);
  EXPECT_EQ(ExpandPattern("*/x.txt", kMaxNesting - 1).paths, Paths{});
  EXPECT_EQ(ExpandPattern("*.txt", kMaxNesting - 1).paths.size(), 7u);
  EXPECT_EQ(ExpandPattern("a.txt", kMaxNesting - 1).paths, Paths{"a.txt"});
  EXPECT_EQ(ExpandPattern("a.txt", kMaxNesting).paths, Paths{});

  // A special byte followed by 10000 elements, or by far more: nothing,
  // with no deep recursion (this also runs under AddressSanitizer).
  std::string pattern = "*";
  for (int i = 0; i < kMaxNesting; ++i) pattern += "/a";
  EXPECT_EQ(ExpandPattern(pattern, 0).paths, Paths{});
  for (int i = 0; i < 10 * kMaxNesting; ++i) pattern += "/a";
  EXPECT_EQ(ExpandPattern(pattern, 0).paths, Paths{});
}

TEST_F(Expansion, ThousandLevelsDeep) {
  // d/d/.../d/f, 1000 directories: each level is listed in turn.
  const WorkingDirectory in(root_.path());
  std::string path, pattern = "[d]";
  for (int i = 0; i < 1000; ++i) {
    path += i == 0 ? "d" : "/d";
    if (i > 0) pattern += "/d";
    MakeDirectory(path);
  }
  WriteFile(path + "/f", "");
  EXPECT_EQ(GetFileList({pattern + "/f"}).paths, Paths{path + "/f"});
  EXPECT_EQ(GetFileList({pattern + "/?"}).paths, Paths{path + "/f"});
  EXPECT_EQ(GetFileList({pattern + "/g"}).paths, Paths{});
}

}  // namespace
}  // namespace ninesum
