// qvo_docgen DIR: writes qvo_zigbee.1, the bash completion (qvo_zigbee) and the zsh one
// (_qvo_zigbee) into DIR. The build runs it, so the documents follow the option tables.
#include <fstream>
#include <iostream>
#include <string>

#include "docgen/docs.hpp"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::cerr << "qvo_docgen: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qvo_docgen DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = writeFile(dir + "/qvo_zigbee.1", qvo::docs::manPage()) &&
                  writeFile(dir + "/qvo_zigbee", qvo::docs::bashCompletion()) &&
                  writeFile(dir + "/_qvo_zigbee", qvo::docs::zshCompletion());
  return ok ? 0 : 1;
}
