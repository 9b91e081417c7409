#include "install/author.h"

#include <string>
#include <string_view>

#include "common/io.h"
#include "install/author_config.h"

namespace ninesum {

// The three contact values are build settings (see CMakeLists.txt).
void AuthorInformation() {
  constexpr std::string_view kRule = "----------------------------------------\n";
  WriteOut("welcome to our website " NINESUM_AUTHOR_WEBSITE "\n");
  WriteOut(kRule);
  WriteOut("腾讯扣扣：" NINESUM_AUTHOR_QQ "\n");
  WriteOut("电子邮箱：" NINESUM_AUTHOR_EMAIL "\n");
  WriteOut(kRule);
}

}  // namespace ninesum
