#include "cli/entry.h"

int main(int argc, char** argv) { return glimra::cli::run(argc, argv); }
