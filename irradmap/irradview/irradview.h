// irradview: shows irradiance maps, and merges and saves them from the command line.
#pragma once

// Runs the program with main's arguments and returns its exit code.
int run(int argc, char** argv);
