#include "run/run.hpp"

namespace fernlake_main {

[[noreturn]] void main() { fernlake_lib::run(); }

}  // namespace fernlake_main

int main() { fernlake_main::main(); }
