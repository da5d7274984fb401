// With two_objects_start.cpp.
int smoke_helper(int n) { return n; }
