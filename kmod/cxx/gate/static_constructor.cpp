// Needs the C++ runtime: a file-scope object with dynamic initialisation.
extern "C" int cxx_smoke_start(void);

static int counted() {
  static volatile int n = 3;
  return n;
}

int start_value = counted();

extern "C" int cxx_smoke_start(void) { return start_value - 3; }
