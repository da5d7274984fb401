// Needs the C++ runtime: the global operator new.
int* kept;

extern "C" int cxx_smoke_start(void) {
  kept = new int(5);
  return *kept - 5;
}
