// filelink: one operation on a KELM controller per run.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "filelink/filelink_app.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  kelm::filelink::CfilelinkApp app(std::cout);
  return app.Run(args);
}
