/* window_text TITLE: writes the text of the message box titled TITLE (its static control
 * 0xFFFF, which holds the message) to standard output as UTF-8, byte for byte. The Windows tests
 * read the message box with it: wine's message box copies nothing to the clipboard on Ctrl+C,
 * and a picture of the box could not be compared to a text. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: window_text TITLE\n", stderr);
    return 2;
  }
  HWND box = FindWindowW(NULL, argv[1]);
  HWND text = box == NULL ? NULL : GetDlgItem(box, 0xFFFF);
  if (text == NULL) {
    fputs("window_text: no such message box\n", stderr);
    return 1;
  }
  const int length = (int)SendMessageW(text, WM_GETTEXTLENGTH, 0, 0);
  wchar_t* wide = calloc((size_t)length + 1, sizeof *wide);
  const int got = (int)SendMessageW(text, WM_GETTEXT, (WPARAM)length + 1, (LPARAM)wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, got, NULL, 0, NULL, NULL);
  char* utf8 = malloc((size_t)bytes + 1);
  WideCharToMultiByte(CP_UTF8, 0, wide, got, utf8, bytes, NULL, NULL);
  _setmode(_fileno(stdout), _O_BINARY);
  fwrite(utf8, 1, (size_t)bytes, stdout);
  free(utf8);
  free(wide);
  return 0;
}
