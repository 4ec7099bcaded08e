# The script side of page sessions: adds text, chart, image, button, read and wait to the
# `vantrel` object a run gets. Each call sends one JSON message with a fresh id through the
# run's session_send and reads replies with session_recv until its own id comes back; a reply
# with an "error" raises it here. Used by boot.py (local runs) and the Pyodide worker.
import base64
import io
import itertools
import json
import os

_ids = itertools.count(1)


class SessionError(RuntimeError):
    """The page refused a session message."""


def _call(ns, message):
    message = dict(message)
    message["id"] = next(_ids)
    ns.session_send(json.dumps(message))
    if message["op"] == "wait":
        expected = ("event",)
    elif message["op"] == "read":
        expected = ("value",)
    else:
        expected = ("ack",)
    while True:
        reply = ns.session_recv()
        if reply is None:
            raise SessionError("the page session ended")
        if not isinstance(reply, dict) or reply.get("id") != message["id"]:
            continue
        if reply.get("error"):
            raise SessionError(str(reply["error"]))
        if reply.get("op") in expected:
            return reply


class TextItem:
    """A text item on the page, bound by name; set .text to replace it, append() to add."""

    def __init__(self, ns, name, text):
        self._ns = ns
        self.name = name
        self._text = text

    @property
    def text(self):
        return self._text

    @text.setter
    def text(self, value):
        value = "" if value is None else str(value)
        _call(self._ns, {"op": "update", "kind": "text", "name": self.name, "text": value})
        self._text = value

    def append(self, value):
        value = "" if value is None else str(value)
        _call(self._ns, {"op": "update", "kind": "text", "name": self.name, "append": value})
        self._text = (self._text or "") + value


def _png_of(png):
    """Base64 of the picture: bytes as they are, a path's bytes, or a figure saved as PNG."""
    if isinstance(png, (bytes, bytearray, memoryview)):
        data = bytes(png)
    elif isinstance(png, (str, os.PathLike)):
        with open(png, "rb") as handle:
            data = handle.read()
    elif hasattr(png, "savefig"):
        buffer = io.BytesIO()
        png.savefig(buffer, format="png")
        data = buffer.getvalue()
    else:
        raise TypeError("image() takes bytes, a path or a figure")
    return base64.b64encode(data).decode("ascii")


def install(ns):
    """Adds the session calls to the namespace `ns` (it has session_send and session_recv)."""

    def text(name, text=None, append=None):
        message = {"op": "update", "kind": "text", "name": str(name)}
        if append is not None:
            message["append"] = str(append)
        elif text is not None:
            message["text"] = str(text)
        _call(ns, message)
        return TextItem(ns, str(name), None if text is None else str(text))

    def chart(name, spec):
        if not isinstance(spec, (dict, str)):
            raise TypeError("chart() takes a chart envelope (a dict or JSON text)")
        _call(ns, {"op": "update", "kind": "chart", "name": str(name), "spec": spec})

    def image(name, png):
        _call(ns, {"op": "update", "kind": "image", "name": str(name), "png": _png_of(png)})

    def button(name, label=None):
        message = {"op": "update", "kind": "button", "name": str(name)}
        if label is not None:
            message["label"] = str(label)
        _call(ns, message)

    def read(name):
        return _call(ns, {"op": "read", "name": str(name)}).get("value", "")

    def wait():
        reply = _call(ns, {"op": "wait"})
        return reply.get("kind"), reply.get("name"), reply.get("value")

    ns.text = text
    ns.chart = chart
    ns.image = image
    ns.button = button
    ns.read = read
    ns.wait = wait
    return ns
