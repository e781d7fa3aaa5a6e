/*
 * Entry point that hands the command line to run and returns its exit code.
 */
#include "rawimage/lmimg2exr/lmimg2exr.h"

int main(int argc, char** argv) { return run(argc, argv); }
