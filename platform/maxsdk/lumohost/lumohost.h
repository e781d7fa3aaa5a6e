// lumohost: a small program over the host stand-in.
//   lumohost list <plugin.so>...   loads the plug-ins and prints each one's description,
//                                  SDK version word and classes.
// Exit codes: 0 every plug-in listed; 1 usage (no or unknown command, no plug-in named);
// 2 at least one plug-in could not be loaded (the others are still listed).
#pragma once

// Runs the program with main's arguments and returns its exit code.
int run(int argc, char** argv);
