"""Listens on the AT-SPI bus as a screen reader does and prints, one JSON line each, every event
of the game that Orca speaks from, with what its object says of itself at that moment.

    bus_listener.py events   until SIGTERM; "ready" first
    bus_listener.py tree     the game's accessibility tree once
"""

import json
import signal
import sys

import pyatspi

EVENTS = ["object:state-changed:focused", "object:state-changed:showing",
          "object:property-change:accessible-name",
          "object:property-change:accessible-description", "window:activate"]


def describe(obj):
    """Role, name, description and path; "dead" when the object is gone."""
    try:
        return {"role": obj.getRoleName(), "name": obj.name, "description": obj.description,
                "path": obj.path, "focused": obj.getState().contains(pyatspi.STATE_FOCUSED)}
    except Exception as error:  # the object no longer exists in the program
        return {"dead": str(error)}


def is_game(event):
    try:
        return event.host_application.name == "talo-zezez"
    except Exception:
        return True  # an application that is gone is not ours to judge: report it


def on_event(event):
    if not is_game(event):
        return
    line = {"type": event.type, "detail1": event.detail1, "source": describe(event.source)}
    print(json.dumps(line), flush=True)


def tree():
    out = []

    def walk(obj, depth):
        info = describe(obj)
        info["depth"] = depth
        out.append(info)
        if "dead" in info or depth > 12:
            return
        for i in range(obj.childCount):
            walk(obj.getChildAtIndex(i), depth + 1)

    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "talo-zezez":
            walk(app, 0)
    print(json.dumps(out), flush=True)


def main():
    if sys.argv[1:] == ["tree"]:
        tree()
        return
    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    from gi.repository import GLib
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, pyatspi.Registry.stop)
    print("ready", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
