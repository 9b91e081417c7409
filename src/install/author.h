// The author block printed by -author.
#pragma once

namespace ninesum {

// Writes the five lines: web site, rule, QQ number, e-mail, rule.
void AuthorInformation();

}  // namespace ninesum
