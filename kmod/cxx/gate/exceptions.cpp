// Exceptions: the objects are built without them, so this does not compile.
extern "C" int cxx_smoke_start(void) {
  try {
    throw 1;
  } catch (int e) {
    return e - 1;
  }
}
