// The benchmarks allocate through mimalloc, as the program does.
#include <mimalloc-new-delete.h>
