#include "cli/dispatch.h"
#include "cli/options.h"

int main(int argc, char** argv) {
  ninesum::Options options = ninesum::ParseOptions(argc, argv);
  return ninesum::Dispatch(std::move(options), argc > 0 ? argv[0] : "");
}
