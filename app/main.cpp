#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "app/Interrupts.h"
#include "app/VorlandProgram.h"
#include "app/WeakFrameworks.h"
#include "core/app/LMRCore.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/ui/UIImage.h"

#ifndef VORLAND_DEFAULT_APP_DIR
#define VORLAND_DEFAULT_APP_DIR "apps/default"
#endif
#ifndef VORLAND_RESOURCE_DIR
#define VORLAND_RESOURCE_DIR "resources"
#endif

int main(int argc, char** argv) {
  // Before any thread exists: every thread holds them for the one watcher.
  vor::interrupts::watch();
  _yonArgc = argc;
  _yonArgv = argv;
  std::string error;
  auto options = VorlandProgram::parseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    // The cause is the last line, where a reader of a failed run looks.
    std::cerr << "vorland: " << error << " (vorland --help lists the options)\n";
    return vor::exitstatus::kUsage;
  }
  if (options->help) {
    std::cout << VorlandProgram::usage();
    return 0;
  }
  std::vector<std::string> folders;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(self.parent_path().string());
#ifdef VORLAND_FRAMEWORK_DIR
  folders.push_back(VORLAND_FRAMEWORK_DIR);
#endif
  vor::loadWeakFrameworks(vor::kWeakFrameworks, folders);
  // The application bundle's images (imageNamed), drawn when the program was built.
  UIImage::setResourceDirectory(VORLAND_RESOURCE_DIR);
  // Work cut at the end of the run may still be finishing on the global queues (a
  // loaded machine is slow to end it, and a recording removes its files as it goes):
  // it has half a minute more, then the process ends without destroying what it reads.
  vor::exitProcess(VorlandProgram::run(argc, argv, *options, VORLAND_DEFAULT_APP_DIR), vor::seconds(30));
}
