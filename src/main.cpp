/*
 * Passes the program's arguments to run, which ends the process itself.
 */
#include "lib/lib.h"

int main(int argc, char** argv) { vexaro::lib::run(argc, argv); }
