/*
 * Program entry point: passes main's arguments to run and returns its exit code.
 */
#include "irradmap/irradview/irradview.h"

int main(int argc, char** argv) { return run(argc, argv); }
