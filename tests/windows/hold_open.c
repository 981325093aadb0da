/* hold_open FILE MILLISECONDS: opens FILE as a program that reads it would without sharing its
 * deletion (an editor or an IDE), writes "held" on standard output once it holds it, and lets go
 * after MILLISECONDS. The Windows tests use it to keep a target from being replaced. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fputs("usage: hold_open FILE MILLISECONDS\n", stderr);
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold_open: cannot open the file (error %lu)\n", GetLastError());
    return 1;
  }
  puts("held");
  fflush(stdout);
  Sleep((DWORD)wcstoul(argv[2], NULL, 10));
  CloseHandle(file);
  return 0;
}
