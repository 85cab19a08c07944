/* A host application built against the installed library: prints the
 * instrument's identification. */
#include <stdio.h>

#include "MeasurementSystem.h"

int main(void) {
  char id[256] = "";
  const uint32_t capacity = sizeof id;
  if (GetID(id, &capacity) != 0) {
    fprintf(stderr, "identification cut: %s\n", id);
    return 1;
  }
  printf("%s\n", id);
  return 0;
}
