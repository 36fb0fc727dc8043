/*
 * Hands the arguments after the program name to pkqvoPackMain, whose result becomes the exit
 * status.
 */
#include <iostream>

#include "programmer/pack_tool.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return qvo::pkqvo::pkqvoPackMain(args, std::cout, std::cerr);
}
