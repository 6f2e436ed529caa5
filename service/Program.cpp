// Orvalet6 entry point (placeholder until the service host lands).
#include <cstdio>
#include "Version.h"
int main() { std::puts("Orvalet6 " ORVALET_VERSION_TEXT); return 0; }
