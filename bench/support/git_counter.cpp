// The counting `git` of a benchmark repository: appends a line to the log and runs the real
// git in its place. A program rather than a script, so that qv finds in it the git it records
// the version of, as it finds the real one. Its copy reads `git.conf` beside itself: the log's
// path on the first line, the real git's on the second.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

int main(int, char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 127;
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));
  std::ifstream conf(dir + "/git.conf");
  std::string log, real;
  if (!std::getline(conf, log) || !std::getline(conf, real)) return 127;
  int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, "x\n", 2);
    close(fd);
  }
  execv(real.c_str(), argv);
  std::perror("git counter");
  return 127;
}
