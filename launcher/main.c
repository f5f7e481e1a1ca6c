// The installed ixo-host command. The host needs its module, libapp.so, as
// a library the loader binds before the host's first instruction, and takes
// no arguments, so it cannot answer --version or --help on a machine with
// no module at hand. This small program answers those two itself (and -h,
// -V), refuses any other option with exit status 2, and otherwise replaces
// itself with the host, found from its own place in the installed tree
// (IXO_HOST_FROM_BINDIR), so nothing of it stays in the process whose run
// is measured. Like the host it needs only the C library.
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

static const char kHelp[] =
    "Usage: LD_LIBRARY_PATH=MODULE_DIR ixo-host < INPUT\n"
    "Runs the module MODULE_DIR/libapp.so and writes its runtime to standard error.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "See ixo-host(1).\n";

static int is(const char* argument, const char* short_name, const char* long_name) {
  return strcmp(argument, short_name) == 0 || strcmp(argument, long_name) == 0;
}

// The host takes no options, so every argument that looks like one is the
// launcher's: the first that is neither help nor version is a mistake,
// refused before anything runs, as a usage error is by ixo-bench.
static int answer_options(char** argv) {
  for (char** argument = argv + 1; *argument != NULL; ++argument) {
    if ((*argument)[0] != '-') continue;
    if (is(*argument, "-h", "--help")) {
      print(STDOUT_FILENO, kHelp);
      return 0;
    }
    if (is(*argument, "-V", "--version")) {
      print(STDOUT_FILENO, "ixo-host " IXO_VERSION "\n");
      return 0;
    }
    print(STDERR_FILENO, "ixo-host: unknown option ");
    print(STDERR_FILENO, *argument);
    print(STDERR_FILENO, " (ixo-host --help lists the options)\n");
    return 2;
  }
  return -1;
}

int main(int argc, char** argv) {
  (void)argc;
  const int answered = answer_options(argv);
  if (answered >= 0) return answered;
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
