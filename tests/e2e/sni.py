"""The StatusNotifierItem side of the session bus, as a test sees it: a scripted watcher with or
without a host, a look at what a real host is told, and calls on the program's item and menu.

Each object here has its own connection to the session's bus. The scripted watcher serves its
calls on a thread of its own, which `close` ends.
"""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""


def connect(address: str) -> Gio.DBusConnection:
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


class Bus:
    """Calls on the session bus from the test's own thread."""

    def __init__(self, address: str):
        self.connection = connect(address)

    def call(self, name, path, interface, method, signature=None, args=(), reply=None):
        parameters = GLib.Variant(signature, args) if signature else None
        result = self.connection.call_sync(name, path, interface, method, parameters,
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NO_AUTO_START, 5000, None)
        return result.unpack() if result is not None else None

    def owner(self, name: str) -> str | None:
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", "(s)", (name,))[0]
        except GLib.Error:
            return None

    def watcher_items(self) -> list[str]:
        """The items that the session's watcher lists, or none when there is no watcher."""
        try:
            return self.call(WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                             "(ss)", (WATCHER, "RegisteredStatusNotifierItems"))[0]
        except GLib.Error:
            return []

    def close(self):
        if not self.connection.is_closed():
            self.connection.close_sync(None)


class Item:
    """The program's StatusNotifierItem and its menu, as a host reaches them."""

    def __init__(self, bus: Bus, service: str):
        # A watcher lists an item as its bus name, or as the name with the object's path.
        name, slash, path = service.partition("/")
        self.bus, self.name, self.path = bus, name, slash + path if slash else "/StatusNotifierItem"

    def properties(self) -> dict:
        return self.bus.call(self.name, self.path, "org.freedesktop.DBus.Properties", "GetAll",
                             "(s)", (ITEM,))[0]

    def property(self, name: str):
        return self.bus.call(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                             "(ss)", (ITEM, name))[0]

    def call(self, method: str, signature: str, *args):
        self.bus.call(self.name, self.path, ITEM, method, signature, args)

    def menu_path(self) -> str:
        return self.property("Menu")

    def layout(self) -> tuple[int, tuple]:
        """(revision, (id, properties, children)) of the whole menu."""
        return self.bus.call(self.name, self.menu_path(), MENU, "GetLayout", "(iias)",
                             (0, -1, []))

    def menu_entries(self) -> list[tuple[int, dict]]:
        """The menu's entries, top to bottom: (id, properties)."""
        _, (_, _, children) = self.layout()
        return [(child[0], child[1]) for child in children]

    def click(self, entry_id: int, time: int = 0):
        """A click on the entry in the host's menu, at that X server time; 0 for none."""
        self.bus.call(self.name, self.menu_path(), MENU, "Event", "(isvu)",
                      (entry_id, "clicked", GLib.Variant("i", 0), time))


def entry_texts(entries: list[tuple[int, dict]]) -> list[tuple[str, bool] | str]:
    """Each entry as a host draws it: (label, enabled), or "separator"."""
    return ["separator" if props.get("type") == "separator"
            else (props["label"], props.get("enabled", True)) for _, props in entries]


class ScriptedWatcher:
    """org.kde.StatusNotifierWatcher, scripted: it lists whichever items register, says whether a
    host is there as the test sets it, and records the signals of every item and menu."""

    def __init__(self, address: str, host: bool):
        self.host = host
        self.items: list[str] = []
        self.signals: list[tuple[str, str]] = []  # (sender, member), in arrival order
        self.lock = threading.Lock()
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        self.ready = threading.Event()
        self.failure: BaseException | None = None
        self.thread = threading.Thread(target=self._serve, args=(address,))
        self.thread.start()
        self.ready.wait(10)
        if self.failure:
            raise self.failure

    def _serve(self, address):
        self.context.push_thread_default()
        try:
            self.connection = connect(address)
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.connection.register_object(WATCHER_PATH, info, self._method, self._property, None)
            self.connection.signal_subscribe(None, None, None, None, None,
                                             Gio.DBusSignalFlags.NONE, self._signal)
            reply = self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (WATCHER, 4)), None, 0, 5000, None)
            if reply.unpack()[0] != 1:
                raise AssertionError("another watcher owns the name")
        except BaseException as error:  # handed to the test's thread
            self.failure = error
            self.ready.set()
            self.context.pop_thread_default()
            return
        self.ready.set()
        self.loop.run()
        self.connection.close_sync(None)
        self.context.pop_thread_default()

    def _method(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            entry = parameters.unpack()[0]
            with self.lock:
                self.items.append(entry)
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (entry,)))
        else:
            invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        with self.lock:
            if name == "RegisteredStatusNotifierItems":
                return GLib.Variant("as", list(self.items))
            if name == "IsStatusNotifierHostRegistered":
                return GLib.Variant("b", self.host)
        return GLib.Variant("i", 0)

    def _signal(self, connection, sender, path, interface, member, parameters):
        if interface in (ITEM, MENU):
            with self.lock:
                self.signals.append((sender, member))

    def _in_loop(self, action):
        done = threading.Event()

        def run(*_):
            action()
            done.set()
            return GLib.SOURCE_REMOVE
        source = GLib.idle_source_new()
        source.set_callback(run)
        source.attach(self.context)
        done.wait(5)

    def set_host(self, host: bool):
        """A host registers (or goes), and the watcher says so."""
        def change():
            with self.lock:
                self.host = host
            member = "StatusNotifierHostRegistered" if host else "StatusNotifierHostUnregistered"
            self.connection.emit_signal(None, WATCHER_PATH, WATCHER, member, None)
        self._in_loop(change)

    def registered(self) -> list[str]:
        with self.lock:
            return list(self.items)

    def seen(self, member: str) -> int:
        with self.lock:
            return sum(1 for _, m in self.signals if m == member)

    def close(self):
        """The watcher ends: its name and connection go."""
        if self.thread.is_alive():
            self.loop.quit()
            self.thread.join(10)


class Monitor:
    """Every menu layout that a host asks for and is given on the bus, as a bus monitor sees it:
    what a real host draws."""

    def __init__(self, address: str):
        self.connection = connect(address)
        self.lock = threading.Lock()
        self.asked: dict[tuple[str, int], str] = {}  # (caller, serial) -> the one asked
        self.layouts: list[tuple[str, str, tuple]] = []  # (answering, caller, (revision, layout))
        self.connection.add_filter(self._filter)
        self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", GLib.Variant("(asu)", ([
                f"type='method_call',interface='{MENU}',member='GetLayout'",
                "type='method_return'"], 0)), None, 0, 5000, None)

    def _filter(self, connection, message, incoming):
        if not incoming:
            return message
        if message.get_destination() == connection.get_unique_name():
            return message  # the answer to BecomeMonitor
        # What the bus copies to a monitor goes no further: the connection would answer the
        # calls among it, and a monitor that sends anything is cut off.
        kind = message.get_message_type()
        with self.lock:
            if kind == Gio.DBusMessageType.METHOD_CALL:
                self.asked[(message.get_sender(), message.get_serial())] = \
                    message.get_destination()
            elif kind == Gio.DBusMessageType.METHOD_RETURN:
                key = (message.get_destination(), message.get_reply_serial())
                if key in self.asked:
                    self.asked.pop(key)
                    self.layouts.append((message.get_sender(), key[0],
                                         message.get_body().unpack()))
        return None

    def layouts_from(self, answering: str) -> list[tuple]:
        """The layouts that `answering` gave, oldest first: (revision, layout)."""
        with self.lock:
            return [layout for sender, _, layout in self.layouts if sender == answering]

    def close(self):
        self.connection.close_sync(None)
