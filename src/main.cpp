#include "platform/platform.h"
#include "run.h"

int main(int argc, char** argv) {
  return runTextmorph(platform::arguments(argc, argv));
}
