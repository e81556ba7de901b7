#include "src/lib.h"

int main() { trevallion::run(); }
