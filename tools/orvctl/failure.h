// What went wrong in a system call: the errno and what orvctl was doing.
// main() prints it as "orvctl: WHAT: MESSAGE (ENAME)".
#pragma once

#include <stdexcept>
#include <string>

namespace orvctl {

class Failure : public std::runtime_error {
 public:
  Failure(std::string what, int err) : std::runtime_error(std::move(what)), err_(err) {}
  int err() const { return err_; }

 private:
  int err_;
};

// "Input/output error (EIO)".
std::string describe_errno(int err);

// A command-line value orvctl cannot use; main() prints it as a usage error.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvctl
