// With two_objects_helper.cpp: a symbol one C++ object takes from another
// is the module's own, not the shim's.
int smoke_helper(int);

extern "C" int cxx_smoke_start(void) { return smoke_helper(0); }
