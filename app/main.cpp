#include <iostream>
#include <string>
#include <vector>

#include "app/VorlandProgram.h"
#include "core/LMRCore.h"

#ifndef VORLAND_DEFAULT_APP_DIR
#define VORLAND_DEFAULT_APP_DIR "apps/default"
#endif

int main(int argc, char** argv) {
  _yonArgc = argc;
  _yonArgv = argv;
  std::string error;
  auto options = VorlandProgram::parseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::cerr << "vorland: " << error << "\n\n" << VorlandProgram::kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << VorlandProgram::kUsage;
    return 0;
  }
  return VorlandProgram::run(argc, argv, *options, VORLAND_DEFAULT_APP_DIR);
}
