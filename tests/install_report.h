// What ninesum -install prints, for tests to compare with.
#pragma once

#include <string>
#include <string_view>

#include "digest/algorithms.h"

namespace ninesum::testing {

// The report lines for links in `directory` (which ends in "/"), one per
// row in table order: each row `made`, except the row called `other`.
inline std::string InstallReport(const std::string& directory,
                                 const std::string& executable, bool made,
                                 std::string_view other = "") {
  std::string report;
  for (const HashRow& row : HashNames) {
    const bool row_made = row.name == other ? !made : made;
    report.append("为 ").append(directory).append(row.name);
    report.append("\t<<===>>\t").append(executable);
    report.append(row_made ? " 创建了硬链接\n" : " 创建链接错误\n");
  }
  return report;
}

}  // namespace ninesum::testing
