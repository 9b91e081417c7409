#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/path.h"

namespace ninesum {
namespace {

TEST(CleanPath, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Empty and trivial.
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"/", "/"},
      // Runs of "/" become one; a trailing "/" goes unless all is "/".
      {"//", "/"},
      {"///", "/"},
      {"a//b", "a/b"},
      {"a///b//", "a/b"},
      {"a/", "a"},
      {"//a//", "/a"},
      // "." elements go.
      {"./a", "a"},
      {"a/./b", "a/b"},
      {"a/.", "a"},
      {"/./a/.", "/a"},
      {"./././", "."},
      {".a/b.", ".a/b."},  // dots inside names are names
      {"...", "..."},
      // ".." takes the element before it.
      {"a/..", "."},
      {"a/../b", "b"},
      {"a/b/../c", "a/c"},
      {"a/b/../../c", "c"},
      {"a/./../b", "b"},
      {"x/../y/*", "y/*"},
      // ".." with nothing before it stays, also in runs.
      {"..", ".."},
      {"../", ".."},
      {"../a", "../a"},
      {"../..", "../.."},
      {"../../a/..", "../.."},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      // Right after the root it goes: an absolute path stays absolute.
      {"/..", "/"},
      {"/../..", "/"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"/a/b/../../../c", "/c"},
      {"//../a", "/a"},
      // No file system: bytes of any kind are kept.
      {"a b/\xff/\\", "a b/\xff/\\"},
  };
  for (const auto& [path, cleaned] : cases) {
    EXPECT_EQ(CleanPath(path), cleaned) << "\"" << path << "\"";
    EXPECT_EQ(CleanPath(CleanPath(path)), cleaned) << "idempotent: " << path;
  }
}

}  // namespace
}  // namespace ninesum
