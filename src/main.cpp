// Program entry point of qv (and git-qv).
#ifdef QV_USE_MIMALLOC
#include <mimalloc-new-delete.h>  // routes operator new/delete through mimalloc
#endif

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("qv %s\n", QV_VERSION);
    return 0;
  }
  std::fprintf(stderr, "qv %s: commands are not available yet\n", QV_VERSION);
  return 1;
}
