/*
 * The program's entry point: hands the command line to run and returns its result as the exit
 * status.
 */
#include "meshconv/ply2lmmesh.h"

int main(int argc, char** argv) { return run(argc, argv); }
