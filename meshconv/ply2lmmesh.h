// The ply2lmmesh program: converts one PLY or Wavefront OBJ mesh into a proxy-mesh file.
#pragma once

// Runs the program with its command line; returns its exit code: 1 success, 0 the output
// could not be written, -1 a wrong command line, -2 the input cannot be opened (PLY) or the
// OBJ source failed, -3 a PLY file of a wrong format, -4 any other PLY failure.
int run(int argc, char** argv);
