// The suite's command under node, for the web build's own steps (converting the pictures of drive C:
// with PCX2QIM, headless, as the native build does).
#include "front/suite.h"

int main(int argc, char** argv) {
  return qim::front::suite_main(argc, argv);
}
