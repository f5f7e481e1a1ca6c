"""A command run on a pseudo-terminal, everything it writes read back from
the master side until it closes: what a user at a terminal would see."""
import os
import pty
import select


def on_terminal(args, env=None, timeout=60):
    """Runs args on a new terminal; returns (bytes seen, exit code), the code
    None when no end of output came within `timeout` seconds."""
    pid, master = pty.fork()
    if pid == 0:
        os.execve(args[0], args, os.environ if env is None else env)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            os.close(master)
            return seen, None
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the child side is closed
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    _, status = os.waitpid(pid, 0)
    return seen, os.waitstatus_to_exitcode(status)
