/*
 * Entry point of setupkit-pack: returns whatever packRun returns as its exit code.
 */
#include "installer/pack/pack.h"

int main(int argc, char** argv) { return packRun(argc, argv); }
