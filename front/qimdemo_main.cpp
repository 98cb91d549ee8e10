/*
 * Starts the shared entry point with QIMDEMO as its program.
 */
#include "front/suite.h"

int main(int argc, char** argv) {
  return qim::front::suite_main(argc, argv, "QIMDEMO");
}
