// The installed ixo-host command. The host needs its module, libapp.so, as
// a library the loader binds before the host's first instruction, and takes
// no arguments, so it cannot answer --version or --help on a machine with
// no module at hand. This small program answers those two itself and for
// anything else replaces itself with the host, found from its own place in
// the installed tree (IXO_HOST_FROM_BINDIR), so nothing of it stays in the
// process whose run is measured. Like the host it needs only the C library.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

static void print(int fd, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t wrote = write(fd, text, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text += wrote;
    left -= (size_t)wrote;
  }
}

int main(int argc, char** argv) {
  (void)argc;
  if (argv[1] != NULL && argv[2] == NULL) {
    if (strcmp(argv[1], "--version") == 0) {
      print(STDOUT_FILENO, "ixo-host " IXO_VERSION "\n");
      return 0;
    }
    if (strcmp(argv[1], "--help") == 0) {
      print(STDOUT_FILENO,
            "Usage: LD_LIBRARY_PATH=MODULE_DIR ixo-host < INPUT\n"
            "Runs the module MODULE_DIR/libapp.so and writes its runtime to standard error.\n"
            "ixo-host --version prints the version; see ixo-host(1).\n");
      return 0;
    }
  }
  char path[PATH_MAX];
  const char* relative = IXO_HOST_FROM_BINDIR;
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  char* slash = NULL;
  if (length > 0 && length < (ssize_t)sizeof path) {
    path[length] = '\0';
    slash = strrchr(path, '/');
  }
  if (slash == NULL || (size_t)(slash + 1 - path) + strlen(relative) >= sizeof path) {
    print(STDERR_FILENO, "ixo-host: cannot find its own folder through /proc/self/exe\n");
    return 127;
  }
  strcpy(slash + 1, relative);
  execv(path, argv);
  const int error = errno;
  print(STDERR_FILENO, "ixo-host: cannot start the host ");
  print(STDERR_FILENO, path);
  print(STDERR_FILENO, ": ");
  print(STDERR_FILENO, strerror(error));
  print(STDERR_FILENO, "\n");
  return error == ENOENT ? 127 : 126;
}
