#include "lib.hpp"

int main() { tevrin::run(); }
