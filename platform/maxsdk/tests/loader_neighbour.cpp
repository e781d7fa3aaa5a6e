// The library that the plug-in loader_beside needs, found beside it through its runpath $ORIGIN
// (loader_test.cpp).
extern "C" __attribute__((visibility("default"))) const char* lumoNeighbourWord() { return "Beside probe"; }
