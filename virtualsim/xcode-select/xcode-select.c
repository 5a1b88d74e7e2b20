/* The virtual xcode-select: "-p" prints the demo developer directory.
   GLIMRA_VIRTUAL_XCODE_SELECT makes it misbehave for tests: "fail" writes
   an error and exits 1, "blank" prints only white space, "print:TEXT"
   prints TEXT as it is, "hold:FILE" keeps its caller in discovery: it
   writes its process id to FILE, lets go of standard error (so that whoever
   reads the caller's sees its end with the caller's), then sleeps 20 s
   and exits 1 without printing. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2 || strcmp(argv[1], "-p") != 0) {
    fputs("usage: xcode-select -p\n", stderr);
    return 1;
  }
  const char* mode = getenv("GLIMRA_VIRTUAL_XCODE_SELECT");
  if (mode && strcmp(mode, "fail") == 0) {
    fputs("xcode-select: error: unable to get active developer directory\n", stderr);
    return 1;
  }
  if (mode && strcmp(mode, "blank") == 0) {
    fputs(" \t\n\r\n", stdout);
    return 0;
  }
  if (mode && strncmp(mode, "hold:", 5) == 0) {
    FILE* f = fopen(mode + 5, "w");
    if (!f) return 1;
    fprintf(f, "%ld\n", (long)getpid());
    fclose(f);
    fclose(stderr);
    sleep(20);
    return 1;
  }
  if (mode && strncmp(mode, "print:", 6) == 0) {
    fputs(mode + 6, stdout);
    return 0;
  }
  puts(DEMO_DEVELOPER_DIR);
  return 0;
}
