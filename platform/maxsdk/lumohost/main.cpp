/*
 * Program entry point: passes main's arguments to run and returns its exit code.
 */
#include "platform/maxsdk/lumohost/lumohost.h"

int main(int argc, char** argv) { return run(argc, argv); }
