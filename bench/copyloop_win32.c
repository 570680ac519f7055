/* The floor for textmorph.exe: ReadFile and WriteFile in chunks of 256 KiB,
 * with nothing done between, then FlushFileBuffers, as textmorph.exe flushes
 * every copy before it takes its name. Built with the same mingw-w64.
 * Usage: copyloop_win32 IN OUT [noflush] */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  static char buffer[1 << 18];
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "noflush") == 0))
    return 2;
  HANDLE in = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE)
    return fprintf(stderr, "copyloop: error %lu\n", GetLastError()), 1;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, NULL))
      return fprintf(stderr, "copyloop: error %lu\n", GetLastError()), 1;
    if (got == 0)
      break;
    for (DWORD done = 0; done < got;) {
      DWORD wrote = 0;
      if (!WriteFile(out, buffer + done, got - done, &wrote, NULL))
        return fprintf(stderr, "copyloop: error %lu\n", GetLastError()), 1;
      done += wrote;
    }
  }
  if (argc == 3 && !FlushFileBuffers(out))
    return fprintf(stderr, "copyloop: error %lu\n", GetLastError()), 1;
  return !CloseHandle(out);
}
