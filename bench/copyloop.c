/* The floor for any program that reads a file and writes a changed copy:
 * read and write in chunks of the engine's size, with nothing done between.
 * With --sync, the copy is then synced to disk (fdatasync), as textmorph
 * syncs a copy that is to replace an older one: the floor for that case.
 * Usage: copyloop [--sync] IN OUT */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char buffer[1 << 18];
  int sync = argc == 4 && strcmp(argv[1], "--sync") == 0;
  if (argc != 3 + sync)
    return 2;
  int in = open(argv[1 + sync], O_RDONLY);
  int out = open(argv[2 + sync], O_WRONLY | O_CREAT | O_TRUNC, 0664);
  if (in < 0 || out < 0)
    return perror("copyloop"), 1;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0)
      return perror("copyloop"), 1;
    if (got == 0)
      break;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(out, buffer + done, (size_t)(got - done));
      if (n < 0)
        return perror("copyloop"), 1;
      done += n;
    }
  }
  if (sync && fdatasync(out) != 0)
    return perror("copyloop"), 1;
  return close(out) != 0;
}
