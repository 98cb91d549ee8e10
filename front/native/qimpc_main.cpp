// qimpc, qimview, pcx2qim and qimdemo: one program, which is the command it was started as.
#include "front/suite.h"

int main(int argc, char** argv) {
  return qim::front::suite_main(argc, argv);
}
