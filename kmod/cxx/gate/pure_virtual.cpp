// Needs the C++ runtime: an abstract class's vtable names __cxa_pure_virtual.
struct Shape {
  virtual int sides() const = 0;
  virtual int corners() const;  // the key function: the vtable is emitted here
};

int Shape::corners() const { return sides(); }

struct Square : Shape {
  int sides() const override { return 4; }
};

Shape* volatile chosen;

extern "C" int cxx_smoke_start(void) {
  static Square square;
  chosen = &square;
  return chosen->corners() - 4;
}
