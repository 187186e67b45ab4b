"""A stand-in for the desktop settings portal on a test's private session bus.

It owns org.freedesktop.portal.Desktop and serves
org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop with the
appearance colour scheme only. It runs its own GLib main loop on a thread of
the test process, so a test changes the value and emits SettingChanged by a
plain method call. It can also hold every Read unanswered, like a portal that
has hung.
"""
import threading

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
COLOR_SCHEME = "color-scheme"

_INTROSPECTION = Gio.DBusNodeInfo.new_for_xml(f"""
<node>
  <interface name="{INTERFACE}">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>""").interfaces[0]


def connect(address):
    """A new connection to the message bus at address, registered on it."""
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def _bus_call(connection, method, args, reply_type):
    return connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", method, args,
                                GLib.VariantType.new(reply_type), Gio.DBusCallFlags.NONE,
                                5000, None).unpack()[0]


def activatable(address, name=BUS_NAME):
    """Whether the bus at address would start a service for name on demand."""
    connection = connect(address)
    try:
        return name in _bus_call(connection, "ListActivatableNames", None, "(as)")
    finally:
        connection.close_sync(None)


def emit(connection, namespace, key, value, destination=None):
    """Emits SettingChanged with a uint32 value on connection, to every
    subscriber or to destination only."""
    connection.emit_signal(destination, PATH, INTERFACE, "SettingChanged",
                           GLib.Variant("(ssv)", (namespace, key, GLib.Variant("u", value))))
    connection.flush_sync(None)


def bus_round_trip(connection):
    """A call to the bus itself: once answered, the bus has routed every
    message this connection sent before."""
    _bus_call(connection, "GetId", None, "(s)")


class ReadWatch:
    """Watches the bus for a Read of the portal's settings that the bus
    itself refuses because nobody owns the portal's name."""

    def __init__(self, address):
        self.refused = False
        self._reads = set()  # (sender, serial) of the Reads seen
        self.connection = connect(address)
        self._own_name = self.connection.get_unique_name()
        self._filter = self.connection.add_filter(self._on_message)
        self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor",
            GLib.Variant("(asu)", ([f"type='method_call',interface='{INTERFACE}'",
                                    "type='error'"], 0)),
            None, Gio.DBusCallFlags.NONE, 5000, None)

    def _on_message(self, connection, message, incoming):
        if not incoming or message.get_destination() == self._own_name:
            return message  # the connection's own traffic
        if message.get_message_type() == Gio.DBusMessageType.METHOD_CALL and \
                message.get_member() == "Read" and message.get_destination() == BUS_NAME:
            self._reads.add((message.get_sender(), message.get_serial()))
        elif message.get_message_type() == Gio.DBusMessageType.ERROR and \
                (message.get_destination(), message.get_reply_serial()) in self._reads and \
                message.get_error_name() in ("org.freedesktop.DBus.Error.ServiceUnknown",
                                             "org.freedesktop.DBus.Error.NameHasNoOwner"):
            self.refused = True
        return None  # a monitor consumes what it sees

    def close(self):
        self.connection.remove_filter(self._filter)
        self.connection.close_sync(None)


class Portal:
    """The settings portal on the bus at address.

    scheme: the colour scheme Read answers with; None answers NotFound.
    answer: False holds every Read unanswered (a portal that has hung).
    delay: seconds after its arrival that each Read is answered (a slow
    portal); the reply carries the scheme of that moment. If hold() is true
    by then, the Read is held instead, until release().
    wrap: how many variants wrap Read's value: 2 as the desktop's portal
    does, 1 as ReadOne does.
    """

    def __init__(self, address, scheme=0, answer=True, wrap=2, delay=0, hold=None):
        self.address = address
        self.scheme = scheme
        self.answer = answer
        self.wrap = wrap
        self.delay = delay
        self.hold = hold
        self.lock = threading.Lock()
        self.reads = []     # (method, sender, namespace, key) of every call
        self._held = []     # invocations left unanswered
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        ready = threading.Event()
        failure = []

        def serve():
            self._context.push_thread_default()
            try:
                # Registered here, so method calls are dispatched on this thread.
                self.connection = connect(address)
                self._registration = self.connection.register_object(
                    PATH, _INTROSPECTION, self._on_call, self._on_get_property, None)
                owned = _bus_call(self.connection, "RequestName",
                                  GLib.Variant("(su)", (BUS_NAME, 4)), "(u)")  # DO_NOT_QUEUE
                if owned != 1:  # PRIMARY_OWNER
                    raise RuntimeError(f"could not own {BUS_NAME}: reply {owned}")
            except Exception as e:  # reported to the constructor
                failure.append(e)
                ready.set()
                return
            ready.set()
            self._loop.run()
            self._context.pop_thread_default()

        self._thread = threading.Thread(target=serve, name="portal", daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("the portal stand-in did not start")
        if failure:
            raise failure[0]

    @property
    def unique_name(self):
        return self.connection.get_unique_name()

    def _value(self, wrap):
        value = GLib.Variant("u", self.scheme)
        for _ in range(wrap - 1):
            value = GLib.Variant("v", value)
        return GLib.Variant("(v)", (value,))

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        namespace, key = params.unpack()
        with self.lock:
            self.reads.append((method, sender, namespace, key))
            if not self.answer:
                self._held.append(invocation)
                return
        if self.delay:
            # Timed on this thread's loop, from the call's arrival.
            def answer_now(*_):
                if self.hold and self.hold():
                    with self.lock:
                        self._held.append(invocation)
                else:
                    self._answer(method, namespace, key, invocation)
                return GLib.SOURCE_REMOVE
            source = GLib.timeout_source_new(int(self.delay * 1000))
            source.set_callback(answer_now)
            source.attach(self._context)
            return
        self._answer(method, namespace, key, invocation)

    def _answer(self, method, namespace, key, invocation):
        with self.lock:
            scheme = self.scheme
        if (namespace, key) != (APPEARANCE, COLOR_SCHEME) or scheme is None:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "Requested setting not found")
        else:
            invocation.return_value(self._value(self.wrap if method == "Read" else 1))

    def _on_get_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    def callers(self):
        """Unique names of the connections that have called Read or ReadOne."""
        with self.lock:
            return [sender for _, sender, _, _ in self.reads]

    def emit(self, namespace, key, value, destination=None):
        emit(self.connection, namespace, key, value, destination)

    def set(self, scheme):
        """Changes the colour scheme and emits SettingChanged for it."""
        with self.lock:
            self.scheme = scheme
        self.emit(APPEARANCE, COLOR_SCHEME, scheme)

    def release(self):
        """Answers every Read held so far, with the scheme now; returns how
        many there were."""
        with self.lock:
            held, self._held = self._held, []
            self.hold = None  # a Read due later is answered when due
        for invocation in held:
            invocation.return_value(self._value(self.wrap))
        self.connection.flush_sync(None)
        return len(held)

    def close(self):
        # Quit from the loop itself: a quit asked for before it runs is lost.
        source = GLib.idle_source_new()
        source.set_callback(lambda *_: self._loop.quit())
        source.attach(self._context)
        self._thread.join(5)
        self.connection.unregister_object(self._registration)
        self.connection.close_sync(None)
        with self.lock:
            self._held.clear()
