/*
 * Starts lumo-reg by handing the whole command line to lumoRegRun and exiting with its return
 * code.
 */
#include "platform/winsys/lumo_reg.h"

int main(int argc, char** argv) { return lumoRegRun(argc, argv); }
