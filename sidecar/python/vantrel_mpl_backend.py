# Matplotlib backend for runs in the sidecar (MPLBACKEND=module://vantrel_mpl_backend).
#
# plt.show() prints each open figure as one line on standard output and closes it:
#   __VANTREL_FIG__json__<Base64 of a vantrelChart 1 envelope>  when the figure has one axes
#       holding only lines, scatters or bars (one kind),
#   __VANTREL_FIG__svg__<Base64 of the SVG>                      otherwise.
# The page turns those lines into figures; everything else on standard output stays text.
import base64
import builtins
import io
import json
import math
import sys

from matplotlib.backend_bases import FigureManagerBase
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.collections import PathCollection
from matplotlib.colors import to_hex
from matplotlib.container import BarContainer
from matplotlib._pylab_helpers import Gcf

PREFIX_JSON = "__VANTREL_FIG__json__"
PREFIX_SVG = "__VANTREL_FIG__svg__"

FigureCanvas = FigureCanvasAgg
FigureManager = FigureManagerBase


def _number(value):
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    if math.isnan(number) or math.isinf(number):
        return None
    return int(number) if number.is_integer() and abs(number) < 2**53 else number


def _color(value, fallback=None):
    try:
        return to_hex(value)
    except (ValueError, TypeError):
        return fallback


def _label(artist, index):
    label = artist.get_label() or ""
    return label if label and not label.startswith("_") else "Series %d" % (index + 1)


def _category_labels(axis):
    # Bars over text categories: the names in their order along the axis.
    units = getattr(axis, "units", None)
    mapping = getattr(units, "_mapping", None)
    if not mapping:
        return None
    return [str(name) for name, _ in sorted(mapping.items(), key=lambda item: item[1])]


def _series(ax):
    """(kind, series list, x labels), or None when the axes hold anything else."""
    lines = [line for line in ax.get_lines()]
    scatters = [c for c in ax.collections if isinstance(c, PathCollection)]
    others = [c for c in ax.collections if not isinstance(c, PathCollection)]
    bars = [c for c in ax.containers if isinstance(c, BarContainer)]
    bar_patches = set(id(p) for c in bars for p in c.patches)
    stray_patches = [p for p in ax.patches if id(p) not in bar_patches]
    if others or stray_patches or ax.images or ax.texts or ax.tables:
        return None
    kinds = [k for k, items in (("line", lines), ("scatter", scatters), ("bar", bars)) if items]
    if len(kinds) != 1:
        return None
    kind = kinds[0]
    series = []
    x_labels = None
    if kind == "line":
        for index, line in enumerate(lines):
            xy = line.get_xydata()
            points = [[_number(x), _number(y)] for x, y in xy]
            series.append({"label": _label(line, index), "color": _color(line.get_color()),
                           "points": points})
    elif kind == "scatter":
        for index, collection in enumerate(scatters):
            colors = collection.get_facecolors()
            color = _color(colors[0]) if len(colors) else None
            points = [[_number(x), _number(y)] for x, y in collection.get_offsets()]
            series.append({"label": _label(collection, index), "color": color,
                           "points": points})
    else:
        x_labels = _category_labels(ax.xaxis)
        for index, container in enumerate(bars):
            points = []
            for patch in container.patches:
                x = patch.get_x() + patch.get_width() / 2.0
                points.append([_number(x), _number(patch.get_height())])
            color = _color(container.patches[0].get_facecolor()) if container.patches else None
            series.append({"label": _label(container, index), "color": color,
                           "points": points})
    return kind, series, x_labels


def envelope(figure):
    """The vantrelChart envelope of a figure, or None when it cannot be one."""
    axes = [ax for ax in figure.get_axes() if ax.get_visible()]
    if len(axes) != 1:
        return None
    ax = axes[0]
    found = _series(ax)
    if found is None:
        return None
    kind, series, x_labels = found
    title = ax.get_title() or (figure._suptitle.get_text() if figure._suptitle else "")
    chart = {
        "vantrelChart": 1,
        "chartType": kind,
        "title": title,
        "xAxisLabel": ax.get_xlabel(),
        "yAxisLabel": ax.get_ylabel(),
        "xScale": "log" if ax.get_xscale() == "log" else "linear",
        "yScale": "log" if ax.get_yscale() == "log" else "linear",
        "series": series,
    }
    if x_labels:
        chart["xLabels"] = x_labels
    return chart


def _encode(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def figure_line(figure):
    chart = envelope(figure)
    if chart is not None:
        return PREFIX_JSON + _encode(json.dumps(chart, allow_nan=False))
    return PREFIX_SVG + _encode(_svg(figure))


def _svg(figure):
    buffer = io.StringIO()
    figure.savefig(buffer, format="svg")
    return buffer.getvalue()


def show(*args, **kwargs):
    # In the Pyodide worker figures go straight to the page; elsewhere they are lines.
    emit = getattr(builtins, "_vantrel_emit_figure", None)
    for manager in Gcf.get_all_fig_managers():
        figure = manager.canvas.figure
        if emit is not None:
            chart = envelope(figure)
            if chart is not None:
                emit("series", json.dumps(chart, allow_nan=False))
            else:
                emit("svg", _svg(figure))
            continue
        line = figure_line(figure)
        sys.stdout.flush()
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
    Gcf.destroy_all()
