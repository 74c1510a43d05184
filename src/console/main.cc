// vorl [ROOT]: indexes the mind-map exports under ROOT (default: the working
// directory) and answers queries typed on standard input.
#include <unistd.h>

#include <iostream>

#include "console/driver.h"

int main(int argc, char** argv) {
  // Our own buffer, flushed at the protocol's turns, not per line.
  std::ios::sync_with_stdio(false);
  vorl::console::Console console(&std::cout);
  return console.Main(argc, argv, STDIN_FILENO);
}
