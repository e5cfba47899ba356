// A module with nothing in it, which the C-library checks' tests load under
// names of their choosing.
extern "C" int kestrovaTestModuleMarker() { return 1; }
