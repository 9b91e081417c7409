// Fault injection for read(2) in the binary under test: a seccomp filter
// hands every read to the test, which lets it run, fails it, or reports it
// interrupted, by what the descriptor is and how many reads it has seen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run_binary.h"

namespace ninesum::testing {

enum class ReadFault { kNone, kInterrupt, kFail };

// Given what the descriptor names (its /proc/PID/fd link: a path, or
// "pipe:[...]") and how many reads of that name came before this one.
using ReadFaultPlan =
    std::function<ReadFault(const std::string& target, int earlier_reads)>;

// RunProgram with the plan applied to every read of the started binary;
// nullopt when this kernel or sandbox offers no seccomp notifications.
std::optional<RunResult> RunWithReadFaults(const std::string& path,
                                           const std::vector<std::string>& argv,
                                           RunOptions options,
                                           ReadFaultPlan plan);

}  // namespace ninesum::testing
