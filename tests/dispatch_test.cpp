/*
 * Checks InvocationName against a table of paths: the last path component is taken, trailing
 * slashes ignored, and only its final extension is dropped, so a name that is wholly an extension,
 * like ".md5sum", becomes empty.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace ninesum {
namespace {

TEST(InvocationName, BaseNameWithoutLastExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/sha256sum", "sha256sum"},
      {"/opt/md5sum.bin", "md5sum"},
      {"/opt/sha1sum.tar.gz", "sha1sum.tar"},
      {"/opt/sha512sum.", "sha512sum"},
      {"/opt/.md5sum", ""},
      {"/opt/tools.d/md5sum", "md5sum"},
      {"/opt/tools.d/md5sum/", "md5sum"},
      {"md5sum", "md5sum"},
      {"", ""},  // base name "."
      {"/", "/"},
      {"///", "/"},
  };
  for (const auto& [path, name] : cases) {
    // The path is streamed into the failure message, so the failing case is named.
    EXPECT_EQ(InvocationName(path), name) << path;
  }
}

}  // namespace
}  // namespace ninesum
