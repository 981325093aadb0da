/* hold_open FILE MILLISECONDS | hold_open FILE STOP: opens FILE as a program that reads it would
 * without sharing its deletion (an editor or an IDE), writes "held" on standard output once it
 * holds it, and lets go after MILLISECONDS, or once the file STOP exists (after five minutes at
 * the most, so that a test that never makes it cannot hang). The Windows tests use it to keep a
 * target from being replaced: a holder that must outlast the tool's wait is let go by the test
 * when it is done, however slowly a busy machine runs the tool. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fputs("usage: hold_open FILE MILLISECONDS|STOP\n", stderr);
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
  if (iswdigit(argv[2][0])) {
    Sleep((DWORD)wcstoul(argv[2], NULL, 10));
  } else {
    for (int waited = 0; waited < 300000; waited += 100) {
      if (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(100);
    }
  }
  CloseHandle(file);
  return 0;
}
