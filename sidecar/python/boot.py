# Starts a user's script for the sidecar: python3 -u boot.py <script> [argv...]
#
# The script runs through runpy, so its tracebacks keep its own line numbers. Before it runs:
# sys.argv is the script and the wired values, a builtin `vantrel` holds the inputs, and the
# page-session pipes (descriptor 3 out, 4 in) are set up when the sidecar passed them, with
# the session calls of vantrel_session.py on top.
import builtins
import importlib.util
import json
import os
import runpy
import sys
import traceback
import types

HERE = os.path.dirname(os.path.abspath(__file__))


def _read_named():
    path = os.environ.get("VANTREL_INPUTS_FILE")
    try:
        if path:
            with open(path, "r", encoding="utf-8") as handle:
                text = handle.read()
        else:
            text = os.environ.get("VANTREL_INPUTS", "{}")
        named = json.loads(text)
        return named if isinstance(named, dict) else {}
    except (OSError, ValueError):
        return {}


def _pipe(fd, mode):
    try:
        os.set_inheritable(fd, False)
        return os.fdopen(fd, mode, buffering=1, encoding="utf-8", newline="\n")
    except OSError:
        return None


_session_out = _pipe(3, "w")
_session_in = _pipe(4, "r")


def session_send(message):
    """Sends one page-session message (a JSON value, or a line of text) to the page."""
    if _session_out is None:
        raise RuntimeError("no page session in this run")
    line = message if isinstance(message, str) else json.dumps(message)
    _session_out.write(line.replace("\n", " ") + "\n")
    _session_out.flush()


def session_recv():
    """Waits for the page's next reply line; its JSON value, or the text when it is not JSON.
    None once the page has gone."""
    if _session_in is None:
        raise RuntimeError("no page session in this run")
    line = _session_in.readline()
    if not line:
        return None
    line = line.rstrip("\n")
    try:
        return json.loads(line)
    except ValueError:
        return line


def _session_calls():
    # Loaded from our own folder by path, so no file beside the user's script stands in for it.
    spec = importlib.util.spec_from_file_location(
        "vantrel_session", os.path.join(HERE, "vantrel_session.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules["vantrel_session"] = module
    return module


def _user_frames(tb, script):
    # The frames from the user's script on: the boot and runpy frames are ours.
    while tb is not None and tb.tb_frame.f_code.co_filename != script:
        tb = tb.tb_next
    return tb


def main():
    script = os.path.abspath(sys.argv[1])
    argv = sys.argv[2:]
    sys.argv = [script] + argv
    # Imports resolve from the working folder as for `python -c`; our backend module last.
    sys.path[0] = ""
    sys.path.append(HERE)
    named = _read_named()
    builtins.vantrel = types.SimpleNamespace(
        inputs=list(argv),
        named=named,
        argv=list(argv),
        session_send=session_send,
        session_recv=session_recv,
    )
    _session_calls().install(builtins.vantrel)
    try:
        runpy.run_path(script, run_name="__main__")
    except SystemExit:
        raise
    except BaseException as error:  # KeyboardInterrupt included: shown, then exit 1
        tb = _user_frames(error.__traceback__, script) or error.__traceback__
        sys.stdout.flush()
        traceback.print_exception(type(error), error, tb)
        sys.stderr.flush()
        sys.exit(1)


if __name__ == "__main__":
    main()
