#include <cstring>
#include <iostream>
#include <string_view>

namespace {

constexpr std::string_view kHelp = R"(vorland - the native side of a hybrid-app runtime

Usage:
  vorland                 run the embedded default application and print each answer
  vorland --stdio         serve the page channel: JSON lines on standard input/output
  vorland --app DIR       run the hosted application in DIR instead of the default
  vorland --sandbox DIR   keep the application's sandbox (documents, data, caches) in DIR
  vorland --help          print this text
)";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kHelp;
      return 0;
    }
  }
  std::cerr << "vorland: the application shell is not built yet; see --help\n";
  return 2;
}
