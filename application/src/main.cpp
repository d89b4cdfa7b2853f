#include "shell/run.hpp"

// The program reads no arguments: everything it needs is compiled in or in
// its configuration folder.
int main() {
    lumidrop::run();
}
