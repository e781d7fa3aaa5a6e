/*
 * Passes the process's arguments to setupkitRun and exits with its status.
 */
#include "installer/setupkit/setupkit.h"

int main(int argc, char** argv) { return setupkitRun(argc, argv); }
